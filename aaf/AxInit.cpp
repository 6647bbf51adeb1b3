/*
 * Loads the AAF reader once per AxInit object and undoes the load when that object is destroyed.
 * ensureLoaded drives a Loader under the object's lock, first load and then registerPlugins, and
 * turns what goes wrong into the AxEx family. The default loader is shared by the whole program
 * and has its own lock and holder count, so several AxInit objects can overlap.
 */
#include "AxInit.h"

#include "AxEx.h"
#include "TolvernLog.h"
#include "tnAAFCompoundFile.h"
#include "tnErrorStrings.h"
#include "tnLogModule.h"

namespace {

// The reader linked in: libgsf's set-up, held by a count of the objects that
// loaded it, so that a second holder hears "already initialised" and the
// last to unload undoes it.
class LinkedLibrary : public AxInit::Loader {
public:
    tnResult load() override {
        std::lock_guard<std::mutex> hold(m_lock);
        // The count rises even when the answer is "already initialised", so that holder owes an
        // unload too: two loads make 2, and only the second unload reaches 0.
        if (m_holders++ > 0) return TN_E_AAF_ALREADY_INITIALISED;
        aaf::CompoundFile::initialiseLibrary();
        return TN_S_OK;
    }
    void registerPlugins() override {}
    void unload() override {
        std::lock_guard<std::mutex> hold(m_lock);
        if (m_holders > 0 && --m_holders == 0) aaf::CompoundFile::shutdownLibrary();
    }

private:
    std::mutex m_lock;
    int m_holders = 0;
};

LinkedLibrary& linkedLibrary() {
    static LinkedLibrary library;
    return library;
}

void logAlreadyInitialised() {
    const std::wstring module = tnLogModule();
    TL_WriteLog(6, module.c_str(), L"AAF library already initialised");
}

}  // namespace

AxInit::AxInit() : AxInit(linkedLibrary()) {}
AxInit::AxInit(Loader& loader) : m_loader(loader) {}

AxInit::~AxInit() {
    std::lock_guard<std::mutex> hold(m_lock);
    if (m_initialised) {
        m_loader.unload();
        m_initialised = false;
    }
}

void AxInit::ensureLoaded() {
    std::unique_lock<std::mutex> hold(m_lock);
    if (m_initialised) return;
    try {
        tnErrorStrings::getInstance();
        const tnResult code = m_loader.load();
        // Tested before tnFailed, so that this code goes on to registration instead of being
        // raised.
        if (code == TN_E_AAF_ALREADY_INITIALISED) {
            logAlreadyInitialised();
        } else if (tnFailed(code)) {
            aaf::throwFailure(code, L"Loading the AAF library");
        }
        m_loader.registerPlugins();
        m_initialised = true;
    } catch (const AxExHResult& e) {
        // This handler must precede the AxEx one, because AxExHResult derives from AxEx. The lock
        // is released first so that logging runs without it.
        hold.unlock();
        if (e.failedCode() != TN_E_AAF_ALREADY_INITIALISED) throw;
        logAlreadyInitialised();
    } catch (const AxEx&) {
        hold.unlock();
        throw;
    } catch (...) {
        // Anything outside the AxEx family, such as a standard exception, reaches the caller as an
        // AxEx with this text.
        hold.unlock();
        aaf::throwText(L"Error initialising AAF Library");
    }
}

bool AxInit::isLoaded() const {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_initialised;
}

AxInit& AxInit::processWide() {
    // The constructor calls linkedLibrary, so that static is complete first and destroyed last;
    // the unload at exit still finds it.
    static AxInit object;
    return object;
}
