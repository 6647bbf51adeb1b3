#pragma once

#include <mutex>

#include "tnResult.h"

// The AAF library's one-time load: the reader linked into this program (its
// compound-file layer's set-up), loaded on the first call under the object's
// lock and kept until the object goes. "Already initialised" from the loader
// is accepted.
class AxInit {
public:
    // What loads the library; tests give their own.
    class Loader {
    public:
        virtual ~Loader() = default;
        // TN_S_OK, TN_E_AAF_ALREADY_INITIALISED, or a failure code.
        virtual tnResult load() = 0;
        // May raise AxExHResult or AxEx.
        virtual void registerPlugins() = 0;
        virtual void unload() = 0;
    };

    AxInit();  // the reader linked in
    explicit AxInit(Loader& loader);
    ~AxInit();
    AxInit(const AxInit&) = delete;
    AxInit& operator=(const AxInit&) = delete;

    // Returns when the library is ready; otherwise raises AxExHResult (a
    // failing load or registration) or AxEx (any other failure, as "Error
    // initialising AAF Library").
    void ensureLoaded();
    bool isLoaded() const;

    // The program's one object, made on first use and gone at exit.
    static AxInit& processWide();

private:
    Loader& m_loader;
    mutable std::mutex m_lock;
    bool m_initialised = false;
};
