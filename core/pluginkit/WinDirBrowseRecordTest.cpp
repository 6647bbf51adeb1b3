// Record tests: a thread per file whose state could not be told, which waits
// until the file has content, probes it until nobody writes it any more, and
// reports it to the browser as complete or gone.
#include <cerrno>

#include "CTNMovie.h"
#include "Delays.h"
#include "FileFunctions.h"
#include "FileInfo.h"
#include "NativePath.h"
#include "TolvernLog.h"
#include "WinDirBrowse.h"
#include "tnException.h"
#include "tnLogModule.h"

using namespace std::chrono_literals;

namespace {

// The waited seconds are added up from kProbeSeconds after each pause, not read from a clock, so
// these two values have to be changed together.
const tnUtils::Delays::Delay kProbePeriod{L"RecordTest.ProbePeriod", 5000ms};
constexpr std::uint16_t kProbeSeconds = 5;

// True when the stop event came during the pause.
bool pause(halvex::platform::Event* stop) {
    // Waiting on the event instead of sleeping lets stopRecordTests end a test at once rather than
    // after the rest of its period.
    if (stop) return stop->wait(kProbePeriod.get());
    std::this_thread::sleep_for(kProbePeriod.get());
    return false;
}

std::filesystem::path nativeFile(const std::wstring& path, std::error_code& error) {
    return halvex::platform::nativePath(tn::Path(path, tn::Path::eFile), error);
}

}  // namespace

void WinDirBrowse::recordTest(const std::wstring& name, const std::wstring& path, std::uint32_t interval) {
    // _recordTestProc takes ownership of the block and frees it on whichever path it leaves.
    auto* args = new RecordTestArgs{this, name, path, interval};
    std::lock_guard lock(m_recordTestsLock);
    // Tests that ended are joined here, so the list holds only running ones.
    m_recordTests.remove_if([](RecordTestThread& test) {
        if (!test.done->load()) return false;
        test.thread.join();
        return true;
    });
    // Shared by the thread and its list entry. It is set as the thread's last step, so the join in
    // a later recordTest call, made under the lock, hardly waits.
    auto done = std::make_shared<std::atomic<bool>>(false);
    m_recordTests.push_back(RecordTestThread{std::thread([args, done] {
                                                 _recordTestProc(args);
                                                 done->store(true);
                                             }),
                                             done});
}

// The stop event is a manual-reset one, so it reaches every waiting test and stays set until all
// are joined. Resetting it earlier could let a test miss it and run on; leaving it set would end
// the tests started later at their first pause.
void WinDirBrowse::stopRecordTests() {
    m_recordTestStop.set();
    std::list<RecordTestThread> tests;
    {
        std::lock_guard lock(m_recordTestsLock);
        // The list is emptied under the lock but joined outside it, so a thread that needs the
        // lock is not held up by the joins.
        tests.swap(m_recordTests);
    }
    for (auto& test : tests) test.thread.join();
    m_recordTestStop.reset();
}

// Gives up after kSizeTries looks: 5761 pauses of 5 s are 28805 s, about eight hours.
void WinDirBrowse::_waitForFileToHaveSize(const tn::Path& path, halvex::platform::Event* stop) {
    std::uint32_t failures = 0;
    for (std::uint32_t attempt = 0; attempt < kSizeTries; ++attempt) {
        try {
            if (tnUtils::Files::FileLength(path) != 0) return;
        } catch (const tnException&) {
            // Failed reads are counted over the whole wait, not in a row: five are tolerated, the
            // sixth is passed on.
            if (++failures > kSizeFailures) throw;
        }
        // Stopping and giving up both throw; _recordTestProc tells them apart by the stop event,
        // which is still set at that point.
        if (pause(stop)) TN_THROW(tnException, L"Record test stopped", TN_E_FAIL);
    }
    TN_THROW(tnException, L"File never grew above 0 bytes", TN_E_FAIL);
}

tnResult WinDirBrowse::_exclusiveAccessRecordTest(const std::wstring& path, const std::wstring& name,
                                                  std::uint16_t secondsWaited, std::uint16_t& strikes,
                                                  RecordStatus& status, bool* leaseKnown) {
    std::error_code error;
    const auto native = nativeFile(path, error);
    bool lease = false;
    // When the path could not be converted the open is left out, and the conversion's own error is
    // judged below.
    if (!error && halvex::platform::openWithoutWriters(native, lease, error)) {
        if (leaseKnown) *leaseKnown = lease;
        status = kOutOfRecord;
        TL_WriteLog(7, tnLogModule().c_str(),
                    L"Excl Access Record Test [%s] : exclusive access obtained, file not in record", name);
        return TN_S_OK;
    }
    if (leaseKnown) *leaseKnown = lease;
    const int code = error.value();
    // A missing file gets two more chances: strikes 1 and 2 return success with the status
    // undetermined, the third returns kFileGone.
    if (code == ENOENT || code == ENOTDIR) {
        status = kUndetermined;
        if (++strikes < kStrikes) {
            TL_WriteLog(4, tnLogModule().c_str(),
                        L"Excl Access Record Test [%s] : waited %ds : Missing (strike %d of %d)", name, secondsWaited,
                        strikes, kStrikes);
            return TN_S_OK;
        }
        TL_WriteLog(6, tnLogModule().c_str(), L"Excl Access Record Test [%s] : waited %ds : Vanished!", name,
                    secondsWaited);
        return kFileGone;
    }
    // Any other error counts as still being written. The file is there, so the strikes start again
    // from 0.
    status = kInRecord;
    strikes = 0;
    TL_WriteLog(7, tnLogModule().c_str(),
                L"Excl Access Record Test [%s] : waited %ds : Still not done (GetLastError 0x%x)", name, secondsWaited,
                static_cast<std::uint32_t>(code));
    return TN_S_OK;
}

// Judges by size alone, and only on the seconds that are multiples of the interval. With interval
// 5 and sizes of 100 at 0 s, 150 at 5 s and 150 at 10 s, the status is in record twice and out of
// record at 10 s. With interval 0 the status stays as the exclusive open left it.
tnResult WinDirBrowse::_growingFileRecordTest(GrowFileData* data, std::uint16_t secondsWaited, RecordStatus& status) {
    if (data->interval == 0 || secondsWaited % data->interval != 0) return TN_S_OK;
    std::error_code error;
    const auto native = nativeFile(data->path, error);
    halvex::platform::FileInfo info;
    if (error || !halvex::platform::fileInfo(native, info, error)) {
        TL_WriteLog(6, tnLogModule().c_str(),
                    L"Growing File Record Test [%s] : Failed to rertrieve information on file!", data->path);
        return kFileGone;
    }
    status = kInRecord;
    // A last size of 0 means there is nothing to compare with yet, so the first probe never ends
    // the test, nor does a file that is empty.
    if (data->lastSize != 0 && data->lastSize == info.size) {
        status = kOutOfRecord;
    } else {
        data->lastSize = info.size;
    }
    return TN_S_OK;
}

// Waits for content, then loops over the two probes until the file is complete, gone or past the
// time limit. Each of these ends is reported through AddMovieClip or DelMovieClip and then a
// pulse; a stop, or a file that never gets content, ends the thread without a report.
std::uint32_t WinDirBrowse::_recordTestProc(RecordTestArgs* args) {
    const std::unique_ptr<RecordTestArgs> owned(args);
    WinDirBrowse* browser = owned->browser;
    const std::wstring name = owned->name;
    halvex::platform::Event* stop = &browser->m_recordTestStop;
    try {
        _waitForFileToHaveSize(tn::Path(owned->path, tn::Path::eFile), stop);
    } catch (const tnException&) {
        if (stop->isSignalled()) return 0;
        TL_WriteLog(4, tnLogModule().c_str(), L"Record test [%s] : Never grew above 0 bytes", name);
        return 0;
    }
    RecordStatus status = kOutOfRecord;
    std::uint16_t strikes = 0;
    std::uint16_t secondsWaited = 0;
    GrowFileData grow{owned->path, 0, owned->growInterval};
    while (true) {
        bool leaseKnown = true;
        tnResult result = _exclusiveAccessRecordTest(owned->path, name, secondsWaited, strikes, status, &leaseKnown);
        // Where the file system cannot tell a writer apart, a size that stays
        // put between two probes stands in.
        if (!leaseKnown && grow.interval == 0) grow.interval = kProbeSeconds;
        // The size test is asked only once the open found no writer, and it can put the status
        // back to in record.
        if (tnSucceeded(result) && status == kOutOfRecord)
            result = _growingFileRecordTest(&grow, secondsWaited, status);
        // The pause comes before the failure check, so after the third strike one more period
        // passes before the removal, and a stop during it leaves the movie alone.
        if (status != kOutOfRecord) {
            if (pause(stop)) return 0;
            secondsWaited = static_cast<std::uint16_t>(secondsWaited + kProbeSeconds);
        }
        if (tnFailed(result)) {
            TL_WriteLog(4, tnLogModule().c_str(),
                        L"Record test [%s] : Never came out of record. Removing references...", name);
            browser->DelMovieClip(name);
            // The pulse follows the report, so whoever it wakes comes after the change.
            browser->PulseFileEvent();
            return 100;
        }
        // Past the limit the file is reported complete even if it is still being written. The
        // first value above 28800 is 28805, well within the 16 bits of secondsWaited.
        if (secondsWaited > kOutOfRecordLimit || status == kOutOfRecord) {
            TL_WriteLog(6, tnLogModule().c_str(), L"Record Test [%s] : Finished at %ds : Updating database", name,
                        secondsWaited);
            if (!browser->AddMovieClip(name, kOutOfRecord)) browser->DelMovieClip(name);
            browser->PulseFileEvent();
            return 0;
        }
    }
}
