/*
 * Reads and changes configuration by running the uci program, with each command going through one
 * replaceable runner. Single changes start a process each; batched ones collect as quoted lines in
 * a caller's buffer, which is run when it fills up, when a value can't go on a line, or at commit.
 * Reads either ask uci directly or search a listing loaded once, whose parser undoes the
 * shell-style quoting of the show output. An incomplete listing sends its questions back to the
 * direct calls. Slot names are tied to section names by searching the listing for a matching slot
 * option.
 */
#include "uci.h"

#include <string.h>

#include "paths.h"
#include "runner.h"
#include "text.h"

namespace {

const size_t kScratch = 256;  // output of commands whose result is ignored
const size_t kSectionMax = 32;

uci_runner g_uci_run = run_capture_input;  // set before any worker starts

void run_ignored(const char* const* argv, int timeout) {
  char scratch[kScratch];
  g_uci_run(argv, nullptr, scratch, sizeof scratch, timeout);
}

void run_pair(const char* verb, const char* key, const char* value) {
  char pair[WW_UCI_PAIR_CAP];
  format_trunc(pair, sizeof pair, "%s=%s", key, value ? value : "");
  const char* argv[] = {"uci", "-q", verb, pair, nullptr};
  run_ignored(argv, WW_UCI_TIMEOUT);
}

// ---- batch ----

void batch_run(uci_batch* b, int timeout) {
  // An empty batch starts no process, so callers may flush without checking first.
  if (b->used == 0) return;
  const char* argv[] = {"uci", "-q", "batch", nullptr};
  char scratch[kScratch];
  g_uci_run(argv, b->text, scratch, sizeof scratch, timeout);
  // The buffer is emptied whatever the status was, so no line runs twice and the batch can be
  // filled again.
  uci_batch_init(b);
}

// Bytes are compared as unsigned, so those from 0x80 up, such as UTF-8 text, aren't taken for
// negative control characters.
bool batch_safe(const char* arg) {
  for (const unsigned char* p = (const unsigned char*)arg; *p; p++)
    if (*p < 0x20 || *p == 0x7f) return false;
  return true;
}

// Appends "verb 'arg'\n", a quote in arg written as '\''. The longest line
// (a cut pair made of quotes) is 4 * WW_UCI_PAIR_CAP + 16 bytes, well inside
// an empty batch.
void batch_line(uci_batch* b, const char* verb, const char* arg) {
  // The 4 stands for the space, two quotes and newline. For verb del and arg a'b, need is 3 + 4 +
  // 1 + 4 + 1 = 13, just what the loop below writes.
  size_t need = strlen(verb) + 4;
  for (const char* p = arg; *p; p++) need += *p == '\'' ? 4 : 1;
  // Comparing with >= keeps one byte for the terminator. Lines already collected run first, which
  // frees the whole buffer and keeps the order of changes.
  if (b->used + need >= sizeof b->text) batch_run(b, WW_UCI_TIMEOUT);
  char* o = b->text + b->used;
  o += strlen(strcpy(o, verb));
  *o++ = ' ';
  *o++ = '\'';
  for (const char* p = arg; *p; p++) {
    if (*p == '\'') {
      memcpy(o, "'\\''", 4);
      o += 4;
    } else {
      *o++ = *p;
    }
  }
  *o++ = '\'';
  *o++ = '\n';
  *o = '\0';
  b->used = (size_t)(o - b->text);
}

void batch_pair(uci_batch* b, const char* verb, const char* key, const char* value) {
  char pair[WW_UCI_PAIR_CAP];
  format_trunc(pair, sizeof pair, "%s=%s", key, value ? value : "");
  if (batch_safe(pair)) {
    batch_line(b, verb, pair);
    return;
  }
  batch_run(b, WW_UCI_TIMEOUT);  // keeps the order of the changes
  const char* argv[] = {"uci", "-q", verb, pair, nullptr};
  run_ignored(argv, WW_UCI_TIMEOUT);
}

// ---- listing ----

const char* line_end(const char* p) {
  const char* nl = strchr(p, '\n');
  return nl ? nl : p + strlen(p);
}

// End of a shown value starting at p: the first newline outside quotes.
const char* value_end(const char* p) {
  // Quoted spans are jumped whole, so a newline inside them doesn't end the value. In 'it'\''s'
  // the scan skips 'it', then the escaped quote, then 's'. A quote that is never closed takes the
  // rest of the text.
  while (*p && *p != '\n') {
    if (*p == '\'') {
      const char* q = strchr(p + 1, '\'');
      if (!q) return p + strlen(p);
      p = q + 1;
    } else if (*p == '\\' && p[1]) {
      p += 2;
    } else {
      p++;
    }
  }
  return p;
}

// Next shown word from p (before end) into word (cut at cap - 1); returns
// where the scan stopped, nullptr when no word is left.
const char* next_word(const char* p, const char* end, char* word, size_t cap) {
  while (p < end && *p == ' ') p++;
  if (p >= end) return nullptr;
  size_t wl = 0;
  // Characters past the capacity are dropped but the scan goes on, so the returned position is
  // after the whole word and the next call doesn't start in the middle of it.
  auto put = [&](char ch) {
    if (wl + 1 < cap) word[wl++] = ch;
  };
  // Only a space outside quotes ends the word; adjoining pieces are joined, so 'it'\''s' comes out
  // as it's.
  while (p < end && *p != ' ') {
    if (*p == '\'') {
      for (p++; p < end && *p != '\''; p++) put(*p);
      if (p < end) p++;
    } else if (*p == '\\' && p + 1 < end) {
      put(p[1]);
      p += 2;
    } else {
      put(*p++);
    }
  }
  word[wl] = '\0';
  return p;
}

// The value as uci get prints it: an option's value as it is; a list's
// items joined by single spaces, an item holding white space in single
// quotes.
void get_value_of(const char* p, const char* end, char* out, size_t cap) {
  char word[WW_UCI_PAIR_CAP];  // longer items are cut: out is shorter still
  int words = 0;
  // A first pass counts the words, because quoting depends on there being more than one: 'a b'
  // alone gives a b, while 'a b' 'c' gives 'a b' c.
  for (const char* q = p; (q = next_word(q, end, word, sizeof word));) words++;
  size_t used = 0;
  auto put = [&](char ch) {
    if (used + 1 < cap) out[used++] = ch;
  };
  int n = 0;
  for (const char* q = p; (q = next_word(q, end, word, sizeof word));) {
    if (n++) put(' ');
    bool blank = false;
    for (const char* w = word; *w; w++)
      if (*w == ' ' || *w == '\t' || *w == '\r' || *w == '\n') blank = true;
    if (words == 1 || !blank) {
      for (const char* w = word; *w; w++) put(*w);
      continue;
    }
    put('\'');
    for (const char* w = word; *w; w++) {
      // Together with the put after this block, a quote inside a quoted item is written as '\''.
      if (*w == '\'') {
        put('\'');
        put('\\');
        put('\'');
      }
      put(*w);
    }
    put('\'');
  }
  if (cap) out[used] = '\0';
}

// Spelled-out ASCII ranges keep the answer independent of the locale, unlike isalnum.
bool is_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

}  // namespace

void uci_use_runner(uci_runner run) { g_uci_run = run ? run : run_capture_input; }

int uci_get(const char* key, char* out, size_t cap) {
  const char* argv[] = {"uci", "-q", "get", key, nullptr};
  int rc = g_uci_run(argv, nullptr, out, cap, WW_UCI_TIMEOUT);
  // Trimming happens only on status 0; after a failure out is left as the runner left it, so
  // slot_option clears it itself.
  if (rc == 0) trim_in_place(out);
  return rc;
}

void uci_set(const char* key, const char* value) { run_pair("set", key, value); }
void uci_add_list(const char* key, const char* value) { run_pair("add_list", key, value); }

void uci_del(const char* key) {
  const char* argv[] = {"uci", "-q", "del", key, nullptr};
  run_ignored(argv, WW_UCI_TIMEOUT);
}

void uci_reorder(const char* key, int position) {
  char pair[WW_UCI_PAIR_CAP];
  format_trunc(pair, sizeof pair, "%s=%d", key, position);
  const char* argv[] = {"uci", "-q", "reorder", pair, nullptr};
  run_ignored(argv, WW_UCI_TIMEOUT);
}

void uci_commit(const char* config) {
  const char* argv[] = {"uci", "commit", config, nullptr};
  run_ignored(argv, WW_UCI_COMMIT_TIMEOUT);
}

int uci_show_tarvex(char* out, size_t cap) {
  const char* argv[] = {"uci", "-q", "show", "tarvex", nullptr};
  return g_uci_run(argv, nullptr, out, cap, WW_UCI_TIMEOUT);
}

void uci_batch_init(uci_batch* b) {
  b->used = 0;
  b->text[0] = '\0';
}

void uci_batch_set(uci_batch* b, const char* key, const char* value) { batch_pair(b, "set", key, value); }
void uci_batch_add_list(uci_batch* b, const char* key, const char* value) {
  batch_pair(b, "add_list", key, value);
}

void uci_batch_del(uci_batch* b, const char* key) {
  if (batch_safe(key)) {
    batch_line(b, "del", key);
    return;
  }
  batch_run(b, WW_UCI_TIMEOUT);
  uci_del(key);
}

// If the commit line no longer fits, batch_line first runs the earlier changes under the ordinary
// timeout; whatever remains runs with the commit under the commit timeout.
void uci_batch_commit(uci_batch* b, const char* config) {
  batch_line(b, "commit", config);
  batch_run(b, WW_UCI_COMMIT_TIMEOUT);
}

void uci_listing_load(uci_listing* l) {
  int rc = uci_show_tarvex(l->text, sizeof l->text);
  // A text that exactly fills the buffer can't be told from a cut one, so it counts as incomplete
  // too.
  l->complete = rc == 0 && strlen(l->text) + 1 < sizeof l->text;
}

int uci_listing_get(const uci_listing* l, const char* key, char* out, size_t cap) {
  if (!l->complete) return uci_get(key, out, cap);
  size_t klen = strlen(key);
  for (const char* p = l->text; *p;) {
    const char* nl = line_end(p);
    // strchr may find an equals sign on a later line, hence the check against nl before eq is
    // used.
    const char* eq = strchr(p, '=');
    const char* end = nl;
    if (eq && eq < nl) {
      // A section's own line ("tarvex.s=type") carries its type unquoted;
      // an option's quoted value may span lines.
      const char* dot = (const char*)memchr(p, '.', (size_t)(eq - p));
      // One dot before the equals sign means a section, as in tarvex.s; a second one, as in
      // tarvex.s.slot, means an option.
      bool section = !dot || !memchr(dot + 1, '.', (size_t)(eq - dot - 1));
      if (!section) end = value_end(eq + 1);
      // Comparing lengths first stops a key from matching a longer one that begins with it.
      if ((size_t)(eq - p) == klen && strncmp(p, key, klen) == 0) {
        if (section)
          copy_trunc_n(out, cap, eq + 1, (size_t)(end - eq - 1));
        else
          get_value_of(eq + 1, end, out, cap);
        trim_in_place(out);
        return 0;
      }
    }
    // Steps over the newline but stays on a terminator, which ends the loop. Starting from end
    // rather than nl keeps later lines of a quoted value from being read as entries.
    p = *end ? end + 1 : end;
  }
  if (cap) out[0] = '\0';
  return 1;
}

void uci_listing_slot_option(const uci_listing* l, const char* slot, const char* option, char* out,
                             size_t cap) {
  if (!l->complete) {
    slot_option(slot, option, out, cap);
    return;
  }
  // Cleared up front so that a slot without a section leaves an empty string.
  if (cap) out[0] = '\0';
  char section[WW_SECTION_CAP];
  if (!find_slot_section_in(l->text, slot, section, sizeof section)) return;
  char key[WW_UCI_PAIR_CAP];
  format_trunc(key, sizeof key, "tarvex.%s.%s", section, option);
  if (uci_listing_get(l, key, out, cap) != 0 && cap) out[0] = '\0';
}

// Works on a copy, leaving slot untouched; 1-1.2 becomes 1_1_2.
void section_from_slot(const char* slot, char* section, size_t cap) {
  char buf[WW_SECTION_CAP];
  copy_trunc(buf, sizeof buf, slot);
  for (char* p = buf; *p; p++)
    if (*p == ':' || *p == '-' || *p == '.') *p = '_';
  copy_trunc(section, cap, buf);
}

bool find_slot_section_in(const char* listing, const char* slot, char* section, size_t cap) {
  const char* line = listing;
  while (line && *line) {
    const char* end = strchr(line, '\n');
    size_t len = end ? (size_t)(end - line) : strlen(line);
    char text[WW_UCI_SHOW_CAP];
    copy_trunc_n(text, sizeof text, line, len);
    // Advanced before the checks, so each continue below moves on to the next line.
    line = end ? end + 1 : nullptr;
    const char* marker = strstr(text, ".slot=");
    if (!starts_with(text, "tarvex.") || !marker) continue;
    char value[160];
    copy_trunc(value, sizeof value, marker + 6);
    trim_in_place(value);
    size_t vlen = strlen(value);
    if (vlen >= 2 && (value[0] == '\'' || value[0] == '"')) {
      // Strips the outer quotes: '1-1.2' has vlen 7, so 5 characters move down and the terminator
      // goes to index 5.
      memmove(value, value + 1, vlen - 2);
      value[vlen - 2] = '\0';
    }
    if (strcmp(value, slot) != 0) continue;
    // 7 is the length of "tarvex." and the 6 above that of ".slot=". In tarvex.m1.slot='1-1.2' the
    // marker is at index 9, so nlen is 2 and the name m1.
    const char* name = text + 7;
    size_t nlen = (size_t)(marker - name);
    char found[WW_SECTION_CAP];
    copy_trunc_n(found, sizeof found, name, nlen);
    copy_trunc(section, cap, found);
    return true;
  }
  return false;
}

// Runs uci show on each call, and a failed show reads as not found.
bool find_slot_section(const char* slot, char* section, size_t cap) {
  char listing[WW_UCI_SHOW_CAP];
  if (uci_show_tarvex(listing, sizeof listing) != 0) return false;
  return find_slot_section_in(listing, slot, section, cap);
}

// Takes up to two uci processes, a show to find the section and a get for the option;
// uci_listing_slot_option answers from a loaded listing instead.
void slot_option(const char* slot, const char* option, char* out, size_t cap) {
  if (cap) out[0] = '\0';
  char section[WW_SECTION_CAP];
  if (!find_slot_section(slot, section, sizeof section)) return;
  char key[WW_UCI_PAIR_CAP];
  format_trunc(key, sizeof key, "tarvex.%s.%s", section, option);
  if (uci_get(key, out, cap) != 0 && cap) out[0] = '\0';
}

// section_from_slot replaces characters one for one, so sharing the length limit with
// is_plain_section is what makes an accepted slot's section name pass there.
bool is_plain_slot(const char* slot) {
  size_t len = strlen(slot);
  if (len == 0 || len > kSectionMax || slot[0] == '.') return false;
  for (const char* p = slot; *p; p++)
    if (!is_name_char(*p) && *p != ':' && *p != '.' && *p != '-') return false;
  return true;
}

bool is_plain_section(const char* section) {
  size_t len = strlen(section);
  if (len == 0 || len > kSectionMax) return false;
  for (const char* p = section; *p; p++)
    if (!is_name_char(*p)) return false;
  return true;
}
