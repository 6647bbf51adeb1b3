/*
 * Checks tnTransformXMLReader, which turns a job's text into a movie type, two movie ids and a
 * source and a destination record. It works in two steps: parse() reads the XML and looks for the
 * Transform element, then bind() fills in the values. The helpers build job texts around a minimal
 * valid job, and read() runs both steps and keeps both results, because a text can parse and still
 * fail to bind. Most tests are tables that pair a text with a check of the reader or with the
 * expected codes and log text.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "CapturedLog.h"
#include "StringUtilities.h"
#include "TestSupport.h"
#include "tnAttributeKeys.h"
#include "tnMasterCodecList.h"
#include "tnTransformXMLReader.h"

// Job files as small texts: a minimal valid job with one part changed.

using halvex::test::CapturedLog;
namespace keys = tnAttributeKeys;

namespace {

const std::string kServer =
    "<PrimaryCredentials><strHost>h</strHost><strUser>u</strUser></PrimaryCredentials><TransferCredentials/>"
    "<serverNameType>GenericFileServer</serverNameType><path>\\\\srv\\media</path><file>a.mxf</file>"
    "<videoWrapper>1</videoWrapper>";

// The job with the Transform's children given; "@src" and "@dest" stand for
// the minimal server records.
std::string job(std::string children) {
    for (const std::string& side : {std::string("src"), std::string("dest")}) {
        const std::string mark = "@" + side;
        // Only the first occurrence of each mark is replaced. Children without a mark pass through
        // unchanged, which lets a case write out a record itself or leave one out.
        if (const auto at = children.find(mark); at != std::string::npos) {
            children.replace(at, mark.size(), "<" + side + ">" + kServer + "</" + side + ">");
        }
    }
    return "<?xml version=\"1.0\"?><Transform>" + children + "</Transform>";
}

const std::string kIds =
    "<eMovieType>MOVIE_TYPE_MXF</eMovieType><nOldMovieID>11</nOldMovieID><nNewMovieID>12</nNewMovieID>";
const std::string kMixed = "<bAllowMixed>yes</bAllowMixed>";

// A job whose source record holds the extra elements.
std::string jobWithSource(const std::string& extra) {
    return job(kIds + "<src>" + kServer + extra + "</src>@dest" + kMixed);
}

// The results of the two steps; when parsing fails, bound repeats the code of the parse.
struct Bound {
    tnResult parsed;
    tnResult bound;
};

Bound read(tnTransformXMLReader& reader, const std::string& text) {
    const tnResult parsed = reader.parse(text.data(), text.size());
    // Nothing is bound after a failed parse, so a test that looks only at bound still sees the
    // failure.
    return {parsed, parsed == 0 ? reader.bind() : parsed};
}

// Type 0 writes the value as valstr and any other type as valint: ("Bit Depth", 1, "8") gives a
// key of Bit Depth, a type of 1 and a valint of 8. Neither key nor value is escaped, so they must
// not contain markup characters.
std::string vsAttr(const std::string& key, int type, const std::string& value) {
    return "<attr><key>" + key + "</key><type>" + std::to_string(type) + "</type>" + (type ? "<valint>" : "<valstr>") +
           value + (type ? "</valint>" : "</valstr>") + "</attr>";
}

bool logged(const CapturedLog& log, const std::string& text) { return log.text().find(text) != std::string::npos; }

}  // namespace

TEST(TransformXMLReader, AMinimalJobGivesTheDefaults) {
    tnTransformXMLReader reader;
    ASSERT_EQ(read(reader, job(kIds + "@src@dest" + kMixed)).bound, 0);
    EXPECT_EQ(reader.movieType(), MOVIE_TYPE_MXF);
    EXPECT_EQ(reader.oldMovieId(), 11);
    EXPECT_EQ(reader.newMovieId(), 12);
    EXPECT_EQ(reader.clipSelector(), -1);
    EXPECT_TRUE(reader.allowMixed());
    const SrvrParam& src = reader.source();
    // Credentials that the job leaves out come back as empty strings.
    EXPECT_EQ(src.PrimaryCredentials, (ServerLogin{L"h", L"", L"u", L""}));
    EXPECT_EQ(src.serverNameType, L"GenericFileServer");
    EXPECT_EQ(src.path, L"\\\\srv\\media");
    // An absent element and an unknown name give different values. Without eSrvrType the record
    // says SRVR_INTERPLAY, but a name that is not known gives SRVR_UNKNOWN. Likewise transportType
    // is TRANSPORT_UNKNOWN when absent and TRANSPORT_SMB when its name is not recognised.
    EXPECT_EQ(src.eSrvrType, SRVR_INTERPLAY);
    EXPECT_EQ(src.transportType, TRANSPORT_UNKNOWN);
    // These are -1 only because the elements are absent; a text without digits binds as 0 instead,
    // as srcDuration shows in the next test.
    EXPECT_EQ(src.inPoint, -1);
    EXPECT_EQ(src.m_Duration, -1);
    EXPECT_EQ(src.srcDuration, -1);
    EXPECT_EQ(src.startTimecode, 0);
    EXPECT_EQ(src.videoWrapper, 1u);
    EXPECT_EQ(src.metadataOutputMode, METADATAOUTPUTNOTCONFIGURED);
    EXPECT_TRUE(src.possibleOutputVideoTypes.empty());
    EXPECT_TRUE(src.plugins.empty());
    EXPECT_TRUE(src.m_EssenceSrvrs.empty());
    EXPECT_EQ(reader.destination().file, L"a.mxf");
}

TEST(TransformXMLReader, ValuesOfTheSourceRecord) {
    // Numbers are read from the front of the text: leading blanks are skipped and reading stops at
    // the first character that does not fit, so " -7" gives -7, "42frames" gives 42 and "x" gives
    // 0. For flags, TRUE and 1 count as set and 2 does not. Names of enumeration values are
    // matched in exact case.
    const struct {
        std::string extra;
        std::function<bool(const SrvrParam&)> check;
    } cases[] = {
        {"<eSrvrType>SRVR_K2</eSrvrType>", [](const SrvrParam& s) { return s.eSrvrType == SRVR_K2; }},
        // Type 8 goes by two names; a job may use either.
        {"<eSrvrType>SRVR_LANSHARE</eSrvrType>", [](const SrvrParam& s) { return s.eSrvrType == 8; }},
        {"<eSrvrType>SRVR_QUARNEL</eSrvrType>", [](const SrvrParam& s) { return s.eSrvrType == 8; }},
        {"<eSrvrType>SRVR_NONE_SUCH</eSrvrType>", [](const SrvrParam& s) { return s.eSrvrType == SRVR_UNKNOWN; }},
        {"<eSrvrType>srvr_k2</eSrvrType>", [](const SrvrParam& s) { return s.eSrvrType == SRVR_UNKNOWN; }},
        {"<transportType>TRANSPORT_FTP</transportType>",
         [](const SrvrParam& s) { return s.transportType == TRANSPORT_FTP; }},
        {"<transportType>FTP</transportType>", [](const SrvrParam& s) { return s.transportType == TRANSPORT_SMB; }},
        {"<INPOINT> -7</INPOINT><m_duration>42frames</m_duration><srcDuration>x</srcDuration>",
         [](const SrvrParam& s) { return s.inPoint == -7 && s.m_Duration == 42 && s.srcDuration == 0; }},
        {"<delMovie>TRUE</delMovie><archiveMovie>2</archiveMovie><acceptsInPlace>1</acceptsInPlace>",
         [](const SrvrParam& s) { return s.delMovie == 1 && s.archiveMovie == 0 && s.acceptsInPlace == 1; }},
        {"<urntype>TN_URN_TRACK</urntype><eExpectedFrameRate>TN_FR_29_97</eExpectedFrameRate>"
         "<metadataOutputMode>METADATAOUTPUTEITHERAFTERTRANSFER</metadataOutputMode>",
         [](const SrvrParam& s) {
             // The frame rate and the output mode are given by name, like the URN type, not by
             // number.
             return s.urntype == TN_URN_TRACK && s.eExpectedFrameRate == TN_FR_29_97 &&
                    s.metadataOutputMode == METADATAOUTPUTEITHERAFTERTRANSFER;
         }},
        {"<serverAttributes>SEQUENCE_FULL_COPY=yes;</serverAttributes><fileUID>u1</fileUID>",
         [](const SrvrParam& s) { return s.serverAttributes == L"SEQUENCE_FULL_COPY=yes;" && s.fileUID == L"u1"; }},
        // A text longer than its field is cut to fit it.
        {"<movieName>" + std::string(600, 'm') + "</movieName>",
         [](const SrvrParam& s) { return s.movieName == std::wstring(511, L'm'); }},
        {"<plugins><ExternalPlugin><type>TYPE_PREPROCESSOR</type><binary>b0</binary><initParam>i0</initParam>"
         "<timeoutSecs>30</timeoutSecs></ExternalPlugin><ExternalPlugin><type>OTHER</type><binary>b1</binary>"
         "<initParam/></ExternalPlugin></plugins>",
         [](const SrvrParam& s) {
             // The second plug-in shows the fallbacks: an unknown type becomes TYPE_NONE and an
             // absent timeoutSecs becomes 10.
             return s.plugins.size() == 2 && s.plugins.at(0) == ExternalPlugin{TYPE_PREPROCESSOR, L"b0", L"i0", 30} &&
                    s.plugins.at(1) == ExternalPlugin{TYPE_NONE, L"b1", L"", 10};
         }},
    };
    for (const auto& c : cases) {
        // A new reader for each row keeps the values of one job from showing up in the next.
        tnTransformXMLReader reader;
        ASSERT_EQ(read(reader, jobWithSource(c.extra)).bound, 0) << c.extra;
        EXPECT_TRUE(c.check(reader.source())) << c.extra;
    }
}

TEST(TransformXMLReader, ValuesOfTheTransform) {
    // Where an element is repeated in a record, as file is in the third row, the first one counts:
    // the reader gives a.mxf and not deep. That row also shows that src may lie below another
    // child, while the last row shows that a direct child wins even when it comes later in the
    // text.
    const struct {
        std::string text;
        std::function<bool(const tnTransformXMLReader&)> check;
    } cases[] = {
        {"<Jobs><TRANSFORM><EMOVIETYPE>MOVIE_TYPE_EDL</EMOVIETYPE><noldmovieid> -7</noldmovieid>"
         "<nNewMovieID>42abc</nNewMovieID><SRC>" +
             kServer + "</SRC><Dest>" + kServer + "</Dest><bAllowMixed>True</bAllowMixed></TRANSFORM></Jobs>",
         [](const tnTransformXMLReader& r) {
             // Tags are matched without regard to case, and the Transform may lie below another
             // element. Only the tags are so lenient: an eMovieType value in lower case is refused
             // in the failure table.
             return r.movieType() == MOVIE_TYPE_EDL && r.oldMovieId() == -7 && r.newMovieId() == 42 && r.allowMixed();
         }},
        {job("<eMovieType>MOVIE_TYPE_UNDEF</eMovieType><nOldMovieID>abc</nOldMovieID><nNewMovieID>1</nNewMovieID>"
             "@src@dest<bAllowMixed>2</bAllowMixed>"),
         [](const tnTransformXMLReader& r) {
             // MOVIE_TYPE_UNDEF is accepted and compares equal to MOVIE_TYPE_FLAT; an old id
             // without digits becomes 0, and 2 does not count as true.
             return r.movieType() == MOVIE_TYPE_FLAT && r.oldMovieId() == 0 && !r.allowMixed();
         }},
        // src below another child; a direct src counts before a deeper one.
        {job(kIds + "<a><src>" + kServer + "<file>deep</file></src></a>@dest" + kMixed),
         [](const tnTransformXMLReader& r) { return r.source().file == L"a.mxf"; }},
        {job(kIds + "<a><src>" + kServer + "</src></a><src>" + kServer.substr(0, kServer.find("<file>")) +
             "<file>direct</file><videoWrapper>1</videoWrapper></src>@dest" + kMixed),
         [](const tnTransformXMLReader& r) { return r.source().file == L"direct"; }},
    };
    for (const auto& c : cases) {
        tnTransformXMLReader reader;
        ASSERT_EQ(read(reader, c.text).bound, 0) << c.text;
        EXPECT_TRUE(c.check(reader)) << c.text;
    }
}

TEST(TransformXMLReader, FailuresOfTheParseAndOfTheBinding) {
    // One log serves all the rows and logged() searches everything captured so far, so the text a
    // row expects must not already appear through an earlier row.
    CapturedLog log;
    // An empty text and one without a Transform fail in the parse; the other rows parse with 0 and
    // fail in the binding. There, a missing element gives TN_E_XML_PARSE, and an element whose
    // value cannot be used gives TN_E_INVALID_PARAMETERS. videoWrapper is stricter than the movie
    // ids: MOV fails, while an id of abc binds as 0.
    const struct {
        std::string text;
        Bound expected;
        const char* logText;
    } cases[] = {
        {"<Jobs><other/></Jobs>", {TN_E_XML_NO_BASE_OBJECT, TN_E_XML_NO_BASE_OBJECT}, nullptr},
        {"", {TN_E_XML_PARSE, TN_E_XML_PARSE}, nullptr},
        {job("<eMovieType>MOVIE_TYPE_MXF</eMovieType><nOldMovieID>1</nOldMovieID>@src@dest" + kMixed),
         {0, TN_E_XML_PARSE},
         "Tranfser XML failed to parse (Child tag \"nNewMovieID\" not found under \"Transform\", err 0x80e06026)"},
        {job(kIds + "<dest>" + kServer + "</dest>" + kMixed),
         {0, TN_E_XML_PARSE},
         "Child tag \"src\" not found recursively under \"Transform\""},
        {job(kIds + "@src@dest"), {0, TN_E_XML_PARSE}, "\"bAllowMixed\""},
        {jobWithSource("<m_EssenceSrvrs><TNServer><strName>n</strName><PrimaryCredentials/><TransferCredentials/>"
                       "<strManufacturer/><strMetadataTempPath/></TNServer></m_EssenceSrvrs>"),
         {0, TN_E_XML_PARSE},
         "Child tag \"volumeDeque\" not found under \"TNServer\""},
        {job(kIds + "<src><TransferCredentials/></src>@dest" + kMixed), {0, TN_E_XML_PARSE}, "\"PrimaryCredentials\""},
        // A value the job's writer cannot have meant fails, naming itself.
        {job("<eMovieType>movie_type_edl</eMovieType><nOldMovieID>1</nOldMovieID><nNewMovieID>2</nNewMovieID>"
             "@src@dest" +
             kMixed),
         {0, TN_E_INVALID_PARAMETERS},
         "eMovieType \"movie_type_edl\" under \"Transform\" is none of MOVIE_TYPE_FLAT, MOVIE_TYPE_UNDEF, "
         "MOVIE_TYPE_EDL, MOVIE_TYPE_MXF, MOVIE_TYPE_ARCHIVE"},
        {job(kIds + "@src<dest>" + kServer.substr(0, kServer.find("<videoWrapper>")) +
             "<videoWrapper>MOV</videoWrapper></dest>" + kMixed),
         {0, TN_E_INVALID_PARAMETERS},
         "videoWrapper \"MOV\" under \"dest\" is no number"},
    };
    for (const auto& c : cases) {
        tnTransformXMLReader reader;
        const Bound result = read(reader, c.text);
        EXPECT_EQ(result.parsed, c.expected.parsed) << c.text;
        EXPECT_EQ(result.bound, c.expected.bound) << c.text;
        // A null logText means that the row makes no demand on the log.
        if (c.logText) {
            EXPECT_TRUE(logged(log, c.logText)) << c.logText << "\n" << log.text();
        }
    }
    // Binding before any parse has its own code, TN_E_XML_NO_CONTENT, distinct from the one for a
    // text without a Transform.
    tnTransformXMLReader unparsed;
    EXPECT_EQ(unparsed.bind(), TN_E_XML_NO_CONTENT);
    EXPECT_TRUE(logged(log, "Tranfser XML failed to parse (No base object, err 0x80e0606f)"));
}

TEST(TransformXMLReader, EssenceServersWithTheirVolumes) {
    // A server with a placeholder for its volumes, so that two copies can differ in nothing else.
    const std::string server =
        "<TNServer><strName>Store</strName><PrimaryCredentials/><TransferCredentials><strPass>p</strPass>"
        "</TransferCredentials><strManufacturer>M</strManufacturer><strMetadataTempPath>t</strMetadataTempPath>"
        "<serverType>SRVR_ESSENCE_ARCHIVE</serverType><status>SVR_OFFLINE</status><volumeDeque>@volumes</volumeDeque>"
        "<serverID>5</serverID><defVolumeID>6</defVolumeID><bDrainVisible>1</bDrainVisible>"
        "<eAutoTransfer>FULL_AUTO</eAutoTransfer><bAllowDelete>0</bAllowDelete><eOutputType>EXTERNAL_AUDIO</"
        "eOutputType>"
        "<m_videoWrapper>1024</m_videoWrapper><bSupportsMetadata>yes</bSupportsMetadata>"
        "<bSupportsFlattened>no</bSupportsFlattened><bSupportsSequence>1</bSupportsSequence>"
        "<transportType>2</transportType><bDeleteOnCompletion>0</bDeleteOnCompletion>"
        "<bArchiveOnCompletion>1</bArchiveOnCompletion><bIsBrowsable>1</bIsBrowsable>"
        "<bAcceptsInPlace>0</bAcceptsInPlace><m_serverAttributes>A=1;</m_serverAttributes></TNServer>";
    std::string two = server + server;
    // The 8 is the length of "@volumes". This fills the first server's placeholder, so the next
    // search finds the second server's, which is emptied.
    two.replace(two.find("@volumes"), 8,
                "<TNVolume><volID>3</volID><strName>v</strName><strRootPath>\\r</strRootPath><bActive>1</bActive>"
                "</TNVolume>");
    two.replace(two.find("@volumes"), 8, "");
    tnTransformXMLReader reader;
    ASSERT_EQ(read(reader, jobWithSource("<m_EssenceSrvrs>" + two + "</m_EssenceSrvrs>")).bound, 0);
    const auto& servers = reader.source().m_EssenceSrvrs;
    ASSERT_EQ(servers.size(), 2u);
    const TNServer& first = servers[0];
    EXPECT_EQ(first.strName, L"Store");
    EXPECT_EQ(first.TransferCredentials.strPass, L"p");
    EXPECT_EQ(first.serverType, SRVR_ESSENCE_ARCHIVE);
    // The text has no storageType element, so this is the value for an absent one.
    EXPECT_EQ(first.storageType, SRVR_UNKNOWN);
    EXPECT_EQ(first.status, SVR_OFFLINE);
    EXPECT_EQ(first.eAutoTransfer, FULL_AUTO);
    // The job's name for this value lacks the OUTPUT_TYPE_ prefix that the enumerator has.
    EXPECT_EQ(first.eOutputType, OUTPUT_TYPE_EXTERNAL_AUDIO);
    EXPECT_EQ(first.m_videoWrapper, 1024u);
    // Inside an essence server the transport is a number, whereas the source and destination
    // records name it.
    EXPECT_EQ(first.transportType, 2u);
    EXPECT_TRUE(first.bSupportsMetadata && !first.bSupportsFlattened && first.bSupportsSequence);
    EXPECT_EQ(first.m_serverAttributes, L"A=1;");
    ASSERT_EQ(first.volumeDeque.size(), 1u);
    EXPECT_EQ(first.volumeDeque[0].volID, 3);
    EXPECT_EQ(first.volumeDeque[0].strRootPath, L"\\r");
    EXPECT_TRUE(first.volumeDeque[0].bActive);
    // An empty volumeDeque is accepted and gives no volumes; leaving the element out makes the
    // binding fail, as the failure table shows.
    EXPECT_TRUE(servers[1].volumeDeque.empty());
}

TEST(TransformXMLReader, OutputSamplingsNamedOrAsGiven) {
    CapturedLog log;
    const tnMasterCodecList codecs;
    // Any entry with a name would serve; this one needs the list to hold at least two.
    const tnMasterCodecList::Entry& entry = codecs.entries()[1];
    const std::string name = tnUtils::Strings::ToUtf8(entry.sampling.getString(keys::kConfigName, L""));
    // The name is pasted into the XML unescaped, so one with markup characters would spoil the job
    // text.
    ASSERT_EQ(name.find_first_of("<&>"), std::string::npos);
    // A sampling that names a configuration starts from the codec list's entry. The chroma
    // sampling given here is applied on top, a bit rate of 0 leaves the entry's own rate, and the
    // attribute Extra is dropped.
    const std::string named = "<vs>" + vsAttr("Config Name", 0, name) + vsAttr("bit rate", 1, "0") +
                              vsAttr("chroma sampling", 0, "4:2:2") + vsAttr("Extra", 0, "dropped") + "</vs>";
    // Without a configuration name the attributes are taken as given. Codec appears twice in
    // different case, and the later value stands.
    const std::string plain =
        "<vs>" + vsAttr("Codec", 0, "dv") + vsAttr("Bit Depth", 1, "8") + vsAttr("codec", 0, "dvcpro") + "</vs>";
    // The attribute has no key, so this sampling adds nothing to the list, yet the job still
    // binds.
    const std::string broken = "<vs><attr><type>0</type><valstr>x</valstr></attr></vs>";

    tnTransformXMLReader reader;
    ASSERT_EQ(read(reader, jobWithSource("<possibleOutputVideoTypes>" + named + plain + broken + plain +
                                         "</possibleOutputVideoTypes>"))
                  .bound,
              0);
    const tnVSList& list = reader.source().possibleOutputVideoTypes;
    // Four samplings go in and two remain: neither the broken one nor the repeated plain one adds
    // an entry.
    ASSERT_EQ(list.size(), 2u);
    // The expected sampling is a copy of the entry with the one override, compared as XML text so
    // that a stray attribute such as Extra would show.
    tnVS expected = entry.sampling;
    expected.set(keys::kChromaSampling, L"4:2:2");
    EXPECT_EQ(list.at(0)->toXmlText(), expected.toXmlText());
    EXPECT_EQ(list.at(0)->getInt(keys::kBitRate, -1), entry.sampling.getInt(keys::kBitRate, -1));
    // Three attributes were given, but the two spellings of Codec share one key.
    EXPECT_EQ(list.at(1)->size(), 2u);
    EXPECT_EQ(list.at(1)->getString(keys::kCodec, L""), L"dvcpro");
    EXPECT_EQ(list.at(1)->getInt(keys::kBitDepth, 0), 8);

    // The job's bit rate and default flag carry over to the named sampling.
    tnTransformXMLReader rated;
    ASSERT_EQ(read(rated, jobWithSource("<possibleOutputVideoTypes><vs>" + vsAttr("config name", 0, name) +
                                        vsAttr("bit rate", 1, "12345") + vsAttr("config default", 1, "7") +
                                        "</vs></possibleOutputVideoTypes>"))
                  .bound,
              0);
    // Unlike the 0 above, a rate other than zero replaces the entry's own.
    EXPECT_EQ(rated.source().possibleOutputVideoTypes.at(0)->getInt(keys::kBitRate, 0), 12345);
    // The job says 7, but the flag is stored as 1.
    EXPECT_EQ(rated.source().possibleOutputVideoTypes.at(0)->getInt(keys::kConfigDefault, 0), 1);

    tnTransformXMLReader unknown;
    // A name missing from the codec list fails the whole binding, where the sampling without a key
    // was merely left out.
    EXPECT_EQ(read(unknown, jobWithSource("<possibleOutputVideoTypes><vs>" + vsAttr("config name", 0, "No Such") +
                                          "</vs></possibleOutputVideoTypes>"))
                  .bound,
              TN_E_INVALID_PARAMETERS);
    // At the reader's own line that refused the name.
    EXPECT_TRUE(logged(log,
                       "Tranfser XML failed to parse because \"Unsupported video sampling name No Such (the names "
                       "are listed in HalvexEngine/job-files.md)\" (error 0x80e06007) at "));
    // The expected text stops at the parenthesis, so the test does not depend on the position
    // within that source file.
    EXPECT_TRUE(logged(log, "tnTransformXMLReader.cpp ("));
}
