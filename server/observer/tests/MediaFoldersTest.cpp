/*
 * Checks which folder below a share is chosen for a media file, from the server's storage kind,
 * type, attributes and wrapper flag and the workstation's name. Files are made with touch in the
 * folder the fixture maps as this host's media share, and the expected answers are paths on that
 * share, so both name the same places.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CServer.h"
#include "MediaFileLists.h"
#include "ObserverTestSupport.h"

// Where a media file of a clip lies on editing storage, judged on real
// folders below a share of this host.

namespace {

using observerTest::ObserverFixture;

class MediaFolders : public ObserverFixture {
protected:
    // Ends with a backslash, so expected folder names can be appended directly.
    std::wstring root() const { return L"\\\\" + host() + L"\\media\\"; }
};

TEST_F(MediaFolders, NumberedAndWorkstationFoldersByStorageKind) {
    touch("EDIT3_2/A01.mxf");
    touch("EDIT3_1/other.mxf");
    touch("EDIT4_1/x.mxf");
    touch("EDIT4_3/A01.mxf");  // behind a gap: never looked at
    touch("HalvexMedia1/x.mxf");
    touch("HalvexMedia2/B01.mxf");
    touch("HalvexMedia/C01.mxf");
    touch("EDIT5.1/x.mxf");
    touch("EDIT5.2/A01.mxf");
    // A workstation's folders as the client spelled its name.
    touch("edit6.1/x.mxf");
    touch("edit6.2/A01.mxf");

    // EDIT3 gives EDIT3_2 because A01.mxf lies there, and EDIT9, which has no folder, gives
    // EDIT9_1. For EDIT4 the search ends at the missing EDIT4_2 and falls back to EDIT4_1.
    // RELOCATE_FILE_LIMIT=0 gives the first folder without searching. The doubled backslash in an
    // attribute stands for one in the folder.
    const struct {
        int storage;
        int type;
        std::wstring attributes;
        bool mxf;
        std::wstring workstation;
        std::wstring file;
        std::wstring expected;  // below the root
    } cases[] = {
        {SRVR_EDITSHARE, SRVR_AVID, L"", false, L"EDIT3", L"A01.mxf", L"EDIT3_2\\"},
        {SRVR_EDITSHARE, SRVR_AVID, L"", false, L"EDIT9", L"A01.mxf", L"EDIT9_1\\"},
        {SRVR_EDITSHARE, SRVR_AVID, L"", false, L"EDIT4", L"A01.mxf", L"EDIT4_1\\"},
        {SRVR_EDITSHARE, SRVR_AVID, L"RELOCATE_FILE_LIMIT=0;", false, L"EDIT3", L"A01.mxf", L"EDIT3_1\\"},
        {SRVR_EDITSHARE, SRVR_AVID, L"AVID_MEDIA_CREATING_FOLDER=Avid MediaFiles\\\\MXF;", false, L"", L"A01.mxf",
         L"Avid MediaFiles\\MXF\\"},
        {SRVR_ISIS_INTERPLAY, SRVR_AVID, L"RELOCATE_FILE_LIMIT=0;", false, L"EDIT3", L"B01.mxf", L"HalvexMedia\\"},
        {SRVR_ISIS_INTERPLAY, SRVR_AVID, L"", false, L"", L"B01.mxf", L"HalvexMedia2\\"},
        {SRVR_ISIS_INTERPLAY, SRVR_AVID, L"", false, L"", L"C01.mxf", L"HalvexMedia\\"},
        {SRVR_UNITY, SRVR_AVID, L"", true, L"EDIT5", L"A01.mxf", L"EDIT5.2\\"},
        {SRVR_UNITY, SRVR_AVID, L"", false, L"EDIT5", L"A01.mxf", L"EDIT5\\"},
        {SRVR_UNITY, SRVR_AVID, L"", true, L"EDIT6", L"A01.mxf", L"edit6.2\\"},
        {SRVR_UNITY, SRVR_AVID, L"", false, L"", L"A01.mxf", L""},
        {SRVR_UNKNOWN, SRVR_FCP, L"AVID_MEDIA_CREATING_FOLDER=M;", true, L"", L"A01.mxf", L""},
        {SRVR_UNKNOWN, 19, L"AVID_MEDIA_CREATING_FOLDER=M;", true, L"", L"A01.mxf", L"M\\"},
    };
    for (const auto& c : cases) {
        CServer server;
        server.storageType = static_cast<EServerType>(c.storage);
        server.serverType = static_cast<EServerType>(c.type);
        server.serverAttributes = c.attributes;
        server.wrapperFlag = c.mxf ? 1 : 0;
        EXPECT_EQ(halvexObserver::mediaFolderForFile(server, c.workstation, root(), c.file), root() + c.expected)
            << "storage " << c.storage << " workstation " << observerTest::utf8(c.workstation);
    }
}

TEST_F(MediaFolders, AFileInTheBaseFolderItselfIsFoundThere) {
    touch("Take/A01.mxf");
    touch("Take1/A01.mxf");
    // The file is in Take and in Take1, so this shows that the unnumbered folder is tried first.
    // B01.mxf below is in neither and gets the numbered folder.
    EXPECT_EQ(halvexObserver::findNumberedMediaFolder(root() + L"Take", L"A01.mxf"), root() + L"Take\\");
    EXPECT_EQ(halvexObserver::findNumberedMediaFolder(root() + L"Take", L"B01.mxf"), root() + L"Take1\\");
}

}  // namespace
