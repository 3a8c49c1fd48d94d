// The WriteRequest by hand: the schema is small and fixed (WriteRequest 1:
// repeated TimeSeries; TimeSeries 1: repeated Label, 2: repeated Sample;
// Label 1: name, 2: value; Sample 1: double value, 2: int64 timestamp), and
// a protobuf library would weigh more on the router than the whole encoder.
#include "metrics/remote_write.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace orvd::metrics {

namespace {

void putVarint(std::string& out, uint64_t v) {
  while (v >= 0x80) {
    out += static_cast<char>((v & 0x7f) | 0x80);
    v >>= 7;
  }
  out += static_cast<char>(v);
}

// Field key: number << 3 | wire type (0 varint, 1 64-bit, 2 length-delimited).
void putKey(std::string& out, unsigned field, unsigned wire) { putVarint(out, field << 3 | wire); }

void putBytes(std::string& out, unsigned field, std::string_view b) {
  putKey(out, field, 2);
  putVarint(out, b.size());
  out += b;
}

// Every sample text is a decimal number the renderer wrote ("1", "0.469",
// "-97"); strtod reads it back exactly as a receiver parsing the text would.
double sampleValue(const std::string& text) { return std::strtod(text.c_str(), nullptr); }

}  // namespace

std::string EncodeWriteRequest(const std::vector<Family>& families, int64_t timestampMs, const ExtraLabels& extra,
                               size_t* samples) {
  std::string out;
  std::string series, label, sample;
  std::vector<std::pair<std::string_view, std::string_view>> labels;
  size_t n = 0;
  for (const Family& f : families) {
    for (const Sample& s : f.samples) {
      labels.clear();
      labels.emplace_back("__name__", f.name);
      for (const Label& l : s.labels) labels.emplace_back(l.first, l.second);
      for (const auto& [name, value] : extra) {
        bool own = std::any_of(s.labels.begin(), s.labels.end(), [&](const Label& l) { return name == l.first; });
        if (!own) labels.emplace_back(name, value);
      }
      std::sort(labels.begin(), labels.end(), [](const auto& a, const auto& b) { return a.first < b.first; });

      series.clear();
      for (const auto& [name, value] : labels) {
        label.clear();
        putBytes(label, 1, name);
        putBytes(label, 2, value);
        putBytes(series, 1, label);
      }
      sample.clear();
      putKey(sample, 1, 1);
      double v = sampleValue(s.value);
      char raw[8];
      std::memcpy(raw, &v, 8);  // little-endian IEEE 754 on every target
      sample.append(raw, 8);
      putKey(sample, 2, 0);
      putVarint(sample, static_cast<uint64_t>(timestampMs));
      putBytes(series, 2, sample);
      putBytes(out, 1, series);
      ++n;
    }
  }
  if (samples) *samples = n;
  return out;
}

namespace {

// Snappy works on fragments of 64 KiB, so every copy offset fits the
// two-byte form.
constexpr size_t kFragment = 1 << 16;
constexpr int kHashBits = 14;

void putLiteral(std::string& out, const char* p, size_t n) {
  while (n > 0) {
    size_t len = std::min<size_t>(n, kFragment);
    size_t m = len - 1;
    if (m < 60) {
      out += static_cast<char>(m << 2);
    } else if (m < 0x100) {
      out += static_cast<char>(60 << 2);
      out += static_cast<char>(m);
    } else {
      out += static_cast<char>(61 << 2);
      out += static_cast<char>(m & 0xff);
      out += static_cast<char>(m >> 8);
    }
    out.append(p, len);
    p += len;
    n -= len;
  }
}

// A copy of `len` bytes from `offset` back (1..65535), in pieces of at most
// 64 bytes (the two-byte form's limit); no piece shorter than 4 so that the
// decoder's rules hold.
void putCopy(std::string& out, size_t offset, size_t len) {
  while (len > 0) {
    size_t piece = len > 64 ? (len - 64 < 4 ? 60 : 64) : len;
    out += static_cast<char>(((piece - 1) << 2) | 2);
    out += static_cast<char>(offset & 0xff);
    out += static_cast<char>(offset >> 8);
    len -= piece;
  }
}

uint32_t load32(const char* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

uint32_t hash(uint32_t v) { return (v * 0x1e35a7bdu) >> (32 - kHashBits); }

void compressFragment(std::string& out, const char* base, size_t n) {
  // Positions within the fragment, +1 so that 0 means none.
  static thread_local uint32_t table[1 << kHashBits];
  std::memset(table, 0, sizeof table);
  size_t lit = 0, i = 0;
  while (n >= 4 && i + 4 <= n) {
    uint32_t cur = load32(base + i);
    uint32_t& slot = table[hash(cur)];
    size_t cand = slot;
    slot = static_cast<uint32_t>(i + 1);
    if (cand == 0 || load32(base + cand - 1) != cur) {
      ++i;
      continue;
    }
    size_t from = cand - 1;
    size_t len = 4;
    while (i + len < n && base[from + len] == base[i + len]) ++len;
    putLiteral(out, base + lit, i - lit);
    putCopy(out, i - from, len);
    i += len;
    lit = i;
  }
  putLiteral(out, base + lit, n - lit);
}

}  // namespace

std::string SnappyCompress(std::string_view in) {
  std::string out;
  out.reserve(in.size() / 2 + 16);
  putVarint(out, in.size());
  for (size_t at = 0; at < in.size(); at += kFragment)
    compressFragment(out, in.data() + at, std::min(kFragment, in.size() - at));
  return out;
}

}  // namespace orvd::metrics
