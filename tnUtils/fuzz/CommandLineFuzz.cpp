// Command lines from settings and messages, split for a program's argument
// vector and by the command-line processor: splitting never fails but with
// the processor's own exception, and makes up no text.
#include <cstddef>
#include <cstdint>

#include "CmdLineProcessor.h"
#include "ExternalProcess.h"
#include "FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::wstring text = halvex::fuzz::wideOf(data, size);
    for (const auto& argument : tnUtils::Process::SplitCommandLine(text)) FUZZ_CHECK(argument.size() <= text.size());

    tnUtils::CmdLineProcessor::Processor processor;
    try {
        processor.Process(text);
    } catch (const tnUtils::CmdLineProcessor::BadCommandLineException& e) {
        FUZZ_CHECK(e.code() == tnUtils::CmdLineProcessor::BadCommandLineException::kCode);
    }
    for (std::size_t i = 0; i <= processor.GetNumParameters(); ++i)
        FUZZ_CHECK(processor.GetParameter(i).size() <= text.size());
    return 0;
}
