#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "KLVset.h"
#include "tnUL.h"

class tnMxf;
class dmsFramework;

// The descriptive metadata sets of DMS-1 that the MXF code reads and
// describes, and the DM segment that ties a descriptive framework to a
// timeline. Items without a fixed local tag take theirs from the wrapper
// (tnMxf::registerNewLabel), so those classes are built on a wrapper.

// One value of a descriptive set: a text, or for a reference the sets it
// names (each described under childName).
struct dmsDescription {
    std::wstring name;
    std::wstring value;
    std::wstring childName;
    std::vector<const dmsFramework*> children;
};

// A DMS-1 set that can describe its values.
class dmsFramework : public KLVset {
public:
    using KLVset::KLVset;
    // Appends the set's non-empty values in the order of its items. A
    // reference lists the sets it names that the file holds.
    virtual void describe(std::vector<dmsDescription>& out) const = 0;
};

// A descriptive framework: a DMS-1 set that names its framework.
class KLVframeworkSet : public dmsFramework {
public:
    KLVframeworkSet(const tnUL& key, std::wstring name) : dmsFramework(key), frameworkName(std::move(name)) {}

    std::wstring frameworkName;
};

// The DM segment (also written under the fill key, for a segment that only
// keeps its place on the timeline).
class dmsSegment : public KLVset {
public:
    // Under the dictionary's "DMsegment" key.
    dmsSegment();
    explicit dmsSegment(const tnUL& key);

    std::unique_ptr<tnULRef> dataDefinition;
    tnUID* generationUid = nullptr;
    std::int64_t duration = 0;
    std::int64_t eventStartPosition = 0;
    std::wstring eventComment;
    tnUID* dmFramework = nullptr;
    std::vector<std::int32_t> trackIds;

private:
    void declare();
};

class dmsProdFramework : public KLVframeworkSet {
public:
    // Under the dictionary's "DMS-ProdFwk" key.
    explicit dmsProdFramework(tnMxf& wrapper);
    dmsProdFramework(tnMxf& wrapper, const tnUL& key);
    void describe(std::vector<dmsDescription>& out) const override;

    tnUID* generationUid = nullptr;
    std::string languageCode;
    std::string spokenLanguageCode;
    std::wstring thesaurus;
    std::vector<tnUID*> titles;
    std::vector<tnUID*> annotations;
    std::vector<tnUID*> identifications;
    tnUID* pictureFormat = nullptr;

private:
    void declare(tnMxf& wrapper);
};

class dmsAnnotation : public dmsFramework {
public:
    // Under the dictionary's "DMS-Annotations" key.
    explicit dmsAnnotation(tnMxf& wrapper);
    dmsAnnotation(tnMxf& wrapper, const tnUL& key);
    void describe(std::vector<dmsDescription>& out) const override;

    std::wstring kind;
    std::wstring description;
    std::wstring synopsis;

private:
    void declare(tnMxf& wrapper);
};

class dmsTitles : public dmsFramework {
public:
    // Under the dictionary's "DMS-Titles" key.
    explicit dmsTitles(tnMxf& wrapper);
    dmsTitles(tnMxf& wrapper, const tnUL& key);
    void describe(std::vector<dmsDescription>& out) const override;

    std::wstring mainTitle;
    std::wstring versionTitle;

private:
    void declare(tnMxf& wrapper);
};

class dmsIdentification : public dmsFramework {
public:
    // Under the dictionary's "DMS-Idents" key.
    explicit dmsIdentification(tnMxf& wrapper);
    dmsIdentification(tnMxf& wrapper, const tnUL& key);
    void describe(std::vector<dmsDescription>& out) const override;

    std::string kind;
    std::string value;
    std::wstring issuingAuthority;

private:
    void declare(tnMxf& wrapper);
};
