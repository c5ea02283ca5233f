#include "lobby/TextBounds.h"

#include "framing/Framing.h"

std::string_view CutToBytes(std::string_view text, std::size_t maxBytes) {
  if (text.size() <= maxBytes)
    return text;
  std::size_t end = 0;
  while (end < text.size()) {
    const std::size_t width = IsShiftJisLead(static_cast<unsigned char>(text[end])) && end + 1 < text.size() ? 2 : 1;
    if (end + width > maxBytes)
      break;
    end += width;
  }
  return text.substr(0, end);
}

std::string ShowableText(std::string_view text, std::size_t maxBytes) {
  const std::string_view kept = CutToBytes(text, maxBytes);
  std::string shown;
  shown.reserve(kept.size() + 3);
  // Byte by byte, second bytes included: a lead byte followed by a control byte is no
  // character, and the control byte would reach the terminal on its own.
  for (std::size_t i = 0; i < kept.size(); ++i) {
    const auto byte = static_cast<unsigned char>(kept[i]);
    if (byte < 0x20 || byte == 0x7F) {
      static constexpr char kDigits[] = "0123456789abcdef";
      shown.append("\\x").push_back(kDigits[byte >> 4]);
      shown.push_back(kDigits[byte & 15]);
    } else {
      shown.push_back(kept[i]);
    }
  }
  if (kept.size() < text.size())
    shown.append("...");
  return shown;
}
