#include "calfile/calendar_file.hpp"

#include "calfile/host.hpp"

namespace recurra {

DosErrorCode open_calendar(const char* name, FileHandle& handle) noexcept {
    return host_open(name, handle);
}

DosErrorCode read_record(FileHandle file, AppointmentRecord& record,
                         uint16_t& bytes_read) noexcept {
    auto* bytes = reinterpret_cast<unsigned char*>(&record);
    uint16_t got = 0;
    // A disk file hands over the whole record in one call; only a short answer (the
    // end of the file, or a host that splits reads) asks again.
    while (got < kRecordSize) {
        uint16_t n = 0;
        const DosErrorCode error =
            host_read(file, bytes + got, static_cast<uint16_t>(kRecordSize - got), n);
        if (error != 0) {
            bytes_read = 0;
            return error;
        }
        if (n == 0) break;
        got = static_cast<uint16_t>(got + n);
    }
    bytes_read = got;
    return 0;
}

DosErrorCode seek_to_end(FileHandle file, int64_t& end) noexcept {
    return host_seek_end(file, end);
}

DosErrorCode append_record(FileHandle file, const AppointmentRecord& record, int64_t end) noexcept {
    return host_append(file, record, end);
}

DosErrorCode flush_calendar(FileHandle file) noexcept { return host_flush(file); }

} // namespace recurra
