// libgammu as an independent SMS codec for cross-checks and benchmarks:
// decodes PDUs (SMS-SUBMIT and SMS-DELIVER) and builds SMS-DELIVER PDUs from
// its multi-part encoder. Test-only; the library never links it.
//
// Quirks of libgammu 1.42 that the callers steer around: in UCS-2 text its
// decoder doubles every '~' and its encoder writes '~' as U+0001; a national
// number starting with "00" is taken as international.
#pragma once

#include <gammu.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace gammu_peer {

// Text of a gammu string as UTF-16 code units.
inline std::vector<uint16_t> units_of(const unsigned char *gammu_text, int units) {
  std::vector<uint16_t> out;
  for (int k = 0; k < units; ++k) out.push_back(static_cast<uint16_t>(gammu_text[2 * k] << 8 | gammu_text[2 * k + 1]));
  return out;
}

inline std::string utf8_of(const unsigned char *gammu_text) {
  std::vector<char> buf(4 * (UnicodeLength(gammu_text) + 1) + 1);
  EncodeUTF8(buf.data(), gammu_text);
  return buf.data();
}

struct Decoded {
  bool ok = false;
  std::string number, smsc;
  std::vector<uint16_t> units;  // the text, one unit per character
  GSM_Coding_Type coding{};
  GSM_UDHHeader udh{};
};

inline Decoded decode(const uint8_t *pdu, size_t len) {
  Decoded d;
  static thread_local GSM_SMSMessage sms;
  std::memset(&sms, 0, sizeof sms);
  size_t end = 0;
  if (GSM_DecodePDUFrame(nullptr, &sms, pdu, len, &end, TRUE) != ERR_NONE) return d;
  d.ok = true;
  d.number = utf8_of(sms.Number);
  d.smsc = utf8_of(sms.SMSC.Number);
  d.units = units_of(sms.Text, static_cast<int>(UnicodeLength(sms.Text)));
  d.coding = sms.Coding;
  d.udh = sms.UDH;
  return d;
}

struct Part {
  std::vector<uint8_t> pdu;
  std::vector<uint16_t> units;  // the part's text as gammu cut it
  int ref8 = -1, part = 0, all = 0;
};

struct Deliver {
  const char *sender;  // "+49...", national digits, or letters (alphanumeric)
  const char *smsc;
  int year, month, day, hour, minute, second;
};

// Rebuilds an SMS-DELIVER PDU from a gammu frame of PHONE_SMSDeliver layout.
inline std::vector<uint8_t> frame_to_pdu(const unsigned char *fr, int len) {
  const GSM_SMSMessageLayout &l = PHONE_SMSDeliver;
  std::vector<uint8_t> pdu(fr + l.SMSCNumber, fr + l.SMSCNumber + 1 + fr[l.SMSCNumber]);
  pdu.push_back(fr[l.firstbyte]);
  int number_octets = 2 + (fr[l.Number] + 1) / 2;
  pdu.insert(pdu.end(), fr + l.Number, fr + l.Number + number_octets);
  pdu.push_back(fr[l.TPPID]);
  pdu.push_back(fr[l.TPDCS]);
  pdu.insert(pdu.end(), fr + l.DateTime, fr + l.DateTime + 7);
  pdu.push_back(fr[l.TPUDL]);
  pdu.insert(pdu.end(), fr + l.Text, fr + len);
  return pdu;
}

// Encodes utf8 with gammu's long-text encoder (8-bit concatenation
// reference) as SMS-DELIVER parts.
inline std::vector<Part> encode_deliver(const std::string &utf8, bool unicode, const Deliver &d) {
  static thread_local GSM_MultiPartSMSInfo info;
  static thread_local GSM_MultiSMSMessage multi;
  static thread_local unsigned char text[(GSM_MAX_SMS_LENGTH * GSM_MAX_MULTI_SMS + 1) * 2];
  GSM_ClearMultiPartSMSInfo(&info);
  std::memset(&multi, 0, sizeof multi);
  DecodeUTF8(text, utf8.data(), utf8.size());
  info.EntriesNum = 1;
  info.UnicodeCoding = unicode ? TRUE : FALSE;
  info.Entries[0].ID = SMS_ConcatenatedTextLong;
  info.Entries[0].Buffer = text;
  std::vector<Part> parts;
  if (GSM_EncodeMultiPartSMS(nullptr, &info, &multi) != ERR_NONE) return parts;
  for (int k = 0; k < multi.Number; ++k) {
    GSM_SMSMessage &m = multi.SMS[k];
    m.PDU = SMS_Deliver;
    EncodeUnicode(m.Number, d.sender, std::strlen(d.sender));
    EncodeUnicode(m.SMSC.Number, d.smsc, std::strlen(d.smsc));
    m.DateTime = GSM_DateTime{0, d.second, d.minute, d.hour, d.day, d.month, d.year};
    unsigned char frame[400] = {};
    int len = 0;
    if (GSM_EncodeSMSFrame(nullptr, &m, frame, PHONE_SMSDeliver, &len, TRUE) != ERR_NONE) return {};
    Part p;
    p.pdu = frame_to_pdu(frame, len);
    p.units = units_of(m.Text, m.Length);
    if (m.UDH.Type != UDH_NoUDH) {
      p.ref8 = m.UDH.ID8bit;
      p.part = m.UDH.PartNumber;
      p.all = m.UDH.AllParts;
    }
    parts.push_back(std::move(p));
  }
  return parts;
}

}  // namespace gammu_peer
