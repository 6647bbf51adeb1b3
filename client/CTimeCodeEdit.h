#pragma once

#include <cstdint>
#include <functional>
#include <string>

class CTimeCodeGroup;

// The timecode edit: always the eleven characters "hh:mm:ss:ff", typed over
// in place digit by digit, separators skipped, and a digit that would make
// an impossible timecode refused. It holds two values: the committed one
// (the four numbers and the rate) and the text the user is typing, which
// becomes the committed value only when the edit loses the focus (and its
// group, if any, agrees). The window (ui/) shows the text and the caret and
// passes keys, clicks and focus changes here.
class CTimeCodeEdit {
public:
    // The keys the edit knows (virtual-key codes; digits are '0' to '9').
    enum Key : int {
        kKeyBack = 0x08,
        kKeyLeft = 0x25,
        kKeyUp = 0x26,
        kKeyRight = 0x27,
        kKeyDown = 0x28,
        kKeyDelete = 0x2E,
        kKeyNumpad0 = 0x60,
        kKeyNumpad9 = 0x69,
    };
    static constexpr int kTextLength = 11;
    static constexpr int kLastCaret = 11;

    CTimeCodeEdit() = default;
    CTimeCodeEdit(const CTimeCodeEdit&) = delete;
    CTimeCodeEdit& operator=(const CTimeCodeEdit&) = delete;

    // The window exists: read-only or not, the maximum hours when not 0; the
    // text shows the committed value from now on.
    void OnCreate(bool readOnly, int maxHours);
    // Each new text or caret reaches the window through this.
    void SetViewListener(std::function<void()> listener) { m_listener = std::move(listener); }

    // The committed value and the text from a frame count at a rate code
    // (reduced modulo the frames of maximum hours + 1); the new count.
    std::int64_t SetFrames(std::int64_t frames, std::int32_t rate);
    void SetFrames(std::int64_t frames) { SetFrames(frames, m_rate); }
    std::int64_t GetFrames() const;
    // The frame count a text stands for at the stored rate; nothing stored.
    std::int64_t ParseFrames(const std::wstring& text) const;
    // The window's text becomes the committed value; its frame count.
    std::int64_t ParseFrames();
    std::wstring FormatText() const;

    std::int32_t GetRate() const { return m_rate; }
    void SetRate(std::int32_t rate) { m_rate = rate; }
    void SetMaxHours(int hours) { m_maxHours = hours; }
    void SetGroup(CTimeCodeGroup* group) {
        m_group = group;
        m_hasGroup = true;
    }
    bool IsReadOnly() const { return m_readOnly; }

    // What the window shows.
    const std::wstring& GetText() const { return m_text; }
    int GetCaret() const { return m_caret; }

    // The window's events.
    void OnSetFocus();
    void OnKillFocus();
    // A press at the character index under the pointer.
    void OnLButtonDown(int charIndex);
    void OnKeyDown(int key);

    // Whole frames per second of a rate code (0 for none or an unknown code).
    static std::int64_t wholeFramesPerSecond(std::int32_t rate);
    static bool isDropFrameCode(std::int32_t rate) { return rate == 3 || rate == 8; }

private:
    void setText(std::wstring text);
    void setCaret(int caret);
    bool digitRefused(int at, wchar_t digit) const;
    void commitNumbers(const std::wstring& text);

    bool m_readOnly = true;
    bool m_hasGroup = false;
    bool m_hasWindow = false;
    int m_hours = 0;
    int m_minutes = 0;
    int m_seconds = 0;
    int m_frames = 0;
    int m_maxHours = 23;
    std::int32_t m_rate = 0;
    CTimeCodeGroup* m_group = nullptr;
    std::wstring m_text;
    int m_caret = 0;
    std::function<void()> m_listener;
};

// Three timecode edits tied together as In, Out and Duration: editing one
// keeps the others consistent within the limits given when they were
// attached. Linked (the default), In or Out recomputes another field; not
// linked, In and Out are only kept within their limits. The group owns none
// of its edits.
class CTimeCodeGroup {
public:
    CTimeCodeGroup() = default;
    virtual ~CTimeCodeGroup() = default;
    CTimeCodeGroup(const CTimeCodeGroup&) = delete;
    CTimeCodeGroup& operator=(const CTimeCodeGroup&) = delete;

    // The frames become the field's limit and (with an edit) its value.
    void AttachIn(CTimeCodeEdit* edit, std::int64_t frames, std::int32_t rate);
    void AttachOut(CTimeCodeEdit* edit, std::int64_t frames, std::int32_t rate);
    void AttachDuration(CTimeCodeEdit* edit, std::int64_t frames, std::int32_t rate);
    void SetLinked(bool linked) { m_linked = linked; }
    bool IsLinked() const { return m_linked; }

    // Whether an edit of the group may take the new frame count; may set
    // another edit of the group.
    bool Validate(CTimeCodeEdit* edit, std::int64_t frames);

private:
    void attach(CTimeCodeEdit*& field, std::int64_t& limit, CTimeCodeEdit* edit, std::int64_t frames,
                std::int32_t rate);
    bool validateIn(std::int64_t v, std::int64_t day);
    bool validateOut(std::int64_t v, std::int64_t day);
    bool validateDuration(std::int64_t v, std::int64_t day);
    static std::int64_t valueOf(const CTimeCodeEdit* edit) { return edit != nullptr ? edit->GetFrames() : 0; }
    static bool set(CTimeCodeEdit* edit, std::int64_t frames);

    CTimeCodeEdit* m_in = nullptr;
    CTimeCodeEdit* m_out = nullptr;
    CTimeCodeEdit* m_duration = nullptr;
    CTimeCodeEdit* m_last = nullptr;
    CTimeCodeEdit* m_previous = nullptr;
    std::int64_t m_inLimit = 0;
    std::int64_t m_outLimit = 0;
    std::int64_t m_durationLimit = 0;
    bool m_linked = true;
};
