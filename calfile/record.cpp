#include "calfile/record.hpp"

#include <algorithm>
#include <cstring>

namespace recurra {

std::string_view record_text(const AppointmentRecord& record, RecordText& out) noexcept {
    const size_t length = std::min<size_t>(record.length, kTextSize);
    std::memcpy(out.data(), record.text.data(), length);
    out[length] = '\0';
    return {out.data(), std::strlen(out.data())};
}

} // namespace recurra
