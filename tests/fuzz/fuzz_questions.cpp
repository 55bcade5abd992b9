// The reply reader and the four questions over arbitrary input bytes.
#include "app/questions.hpp"
#include "calendar/day_number.hpp"
#include "calfile/record.hpp"
#include "tests/fuzz/fuzz_check.hpp"
#include "tests/harness/texts.hpp"
#include "tests/harness/memory_host.hpp"

#include <string_view>

using namespace recurra;

// One input is the whole reply stream for a single ask_copy_request call, and either outcome is
// checked against both the request and the printed text.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    test::MemoryHost& host = test::memory_host();
    // The host outlives the call, so output left by the last input would otherwise stand before
    // this one's prompts.
    host = test::MemoryHost{};
    host.input.assign(reinterpret_cast<const char*>(data), size);
    Console console;
    CopyRequest request{};
    const bool accepted = ask_copy_request(console, request);
    flush_output(console);

    // The four prompts come first, whatever the input.
    const std::string_view output = host.output;
    // substr clamps its count, so output shorter than the prompts compares unequal here, while the
    // next substr would throw on it.
    FUZZ_CHECK(output.substr(0, test::kPrompts.size()) == test::kPrompts);
    const std::string_view said = output.substr(test::kPrompts.size());
    if (accepted) {
        FUZZ_CHECK(said.empty());
        FUZZ_CHECK(is_valid_date(request.month, request.day,
                                 static_cast<int16_t>(request.year_offset + kFirstYear)) == -1);
        FUZZ_CHECK(request.meridiem == 'A' || request.meridiem == 'P');
        FUZZ_CHECK(request.hour >= 8 && request.hour <= 20);
        FUZZ_CHECK(request.minutes == 0 || request.minutes == 30);
        // Hours 8 to 20 with two half hours each make 13 * 2 = 26 slots; 9:30 is slot 4.
        FUZZ_CHECK(request.slot >= 1 && request.slot <= 26);
        FUZZ_CHECK(request.slot == slot_from_time(request.hour, request.minutes));
        FUZZ_CHECK(request.period < 'a' || request.period > 'z');
    } else {
        bool known = false;
        for (const std::string_view refusal : test::kQuestionRefusals)
            known = known || said == refusal;
        // Only a whole refusal counts, so silence or a cut-off message fails.
        FUZZ_CHECK(known);
    }
    return 0;
}
