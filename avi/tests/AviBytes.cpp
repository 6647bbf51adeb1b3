/*
 * Lays out a whole AVI file in memory from a Movie description. The header comes first with empty
 * super indexes, only to take up its final length; the movie data follows, and its index positions
 * are noted on the way. The header is then made again and copied over the first one. The lambdas
 * in build share the output string, the current base and the entry lists by reference, so the
 * order of their calls decides the layout.
 */
#include "AviBytes.h"

#include <algorithm>

namespace avi_test {

namespace {

struct Placed {
    std::uint64_t data = 0;  // position of the chunk's data
    // The data alone, without the pad byte.
    std::uint32_t size = 0;
};

// The fixed fields take 24 bytes after the 8-byte chunk header, and each entry takes 8. That is
// the 32 + 8 * n that build states as the size of an index chunk.
std::string standardIndex(const std::string& code, const std::string& chunkId, std::uint64_t base,
                          const std::vector<Placed>& entries) {
    std::string body =
        le16(2) + '\0' + '\1' + le32(static_cast<std::uint32_t>(entries.size())) + chunkId + le64(base) + le32(0);
    // Offsets count from base to the chunk's data, not to its header: a first chunk right after
    // "movi" has offset 8. The difference must fit in 32 bits.
    for (const auto& e : entries) body += le32(static_cast<std::uint32_t>(e.data - base)) + le32(e.size);
    return chunk(code, body);
}

}  // namespace

std::string build(const Movie& movie) {
    const auto frames = static_cast<std::uint32_t>(movie.frames.size());
    const bool withAudio = !movie.audio.empty();
    const std::uint32_t perIndex = movie.indexFrames;
    // Rounded up, so a short last group gets its own index: 10 frames at 4 per index make 3.
    const std::uint32_t indexChunks = perIndex == 0 ? 0 : (frames + perIndex - 1) / perIndex;
    const std::uint32_t blockAlign = movie.channels * 2;

    // Pass one lays the movie data out after a header of the final size;
    // pass two writes the header with the index positions.
    std::vector<SuperEntry> videoSuper(indexChunks);
    // Sized before the first makeHeader call, because the number of entries sets the length of the
    // header.
    std::vector<SuperEntry> audioSuper(indexChunks);
    // Reads the super index vectors as they are at the time of the call. Both calls give the same
    // length, and only the entry values differ.
    const auto makeHeader = [&] {
        // The scale is microseconds per frame, so 40000 over 1000000 gives 25 frames per second.
        const std::uint32_t rate = 1000000;
        std::string video = strh("vids", movie.codec, movie.microSecPerFrame, rate, frames, 0) +
                            strfVideo(movie.width, movie.height, movie.codec, 0, movie.ffv1Private);
        if (indexChunks) video += superIndex("00dc", videoSuper);
        if (movie.aspect16x9) video += vprp(16, 9);
        std::string content = avih(movie.microSecPerFrame, movie.totalFrames ? movie.totalFrames : frames, movie.width,
                                   movie.height, withAudio ? 2 : 1) +
                              list("strl", video);
        if (withAudio) {
            std::string audio =
                strh("auds", std::string(4, '\0'), 1, 48000, 0, 0, blockAlign) + strfAudio(movie.channels, 48000, 16);
            // Without audioSuperIndex the "ix01" chunks are still written below, but nothing in
            // the header points at them.
            if (indexChunks && movie.audioSuperIndex) audio += superIndex("01wb", audioSuper);
            content += list("strl", audio);
        }
        return list("hdrl", content);
    };
    const std::string header = makeHeader();

    std::string out;
    std::vector<std::size_t> riffStarts;
    std::uint64_t base = 0;
    std::vector<Placed> videoEntries;
    std::vector<Placed> audioEntries;
    // Writes both list sizes as 0 for closeList to fill in. The base is taken before moviPrefix,
    // so prefix chunks push the first frame's offset up.
    const auto startSegment = [&](bool first) {
        riffStarts.push_back(out.size());
        out += "RIFF" + le32(0) + (first ? "AVI " : "AVIX");
        if (first) out += header;
        out += "LIST" + le32(0) + "movi";
        base = out.size();
        if (first) out += movie.moviPrefix;
    };
    std::vector<std::size_t> moviStarts;
    // Takes the position of the list's four-character code and must run once the content is
    // complete. The size leaves out the code and the size field, hence the 8.
    const auto closeList = [&](std::size_t at) {
        const std::string size = le32(static_cast<std::uint32_t>(out.size() - at - 8));
        std::copy(size.begin(), size.end(), out.begin() + static_cast<std::ptrdiff_t>(at + 4));
    };
    startSegment(true);
    // Steps back over "LIST", its size and "movi", 4 bytes each, to the start of the list.
    moviStarts.push_back(base - 12);
    std::uint32_t chunkIndex = 0;
    for (std::uint32_t i = 0; i < frames; ++i) {
        const auto putAudio = [&] {
            // Audio may run out before the frames do; later frames then have no audio chunk.
            if (!withAudio || i >= movie.audio.size()) return;
            out += chunk("01wb", movie.audio[i]);
            // Found by counting back from the end of the chunk: for 5 bytes of audio, the 5 and
            // the pad byte give out.size() - 6.
            audioEntries.push_back({out.size() - movie.audio[i].size() - (movie.audio[i].size() & 1),
                                    static_cast<std::uint32_t>(movie.audio[i].size())});
        };
        if (movie.audioFirst) putAudio();
        out += chunk("00dc", movie.frames[i]);
        videoEntries.push_back({out.size() - movie.frames[i].size() - (movie.frames[i].size() & 1),
                                static_cast<std::uint32_t>(movie.frames[i].size())});
        if (!movie.audioFirst) putAudio();
        // The last frame also closes a group, so 10 frames at 4 per index close after frames 3, 7
        // and 9.
        const bool chunkEnds = perIndex != 0 && ((i + 1) % perIndex == 0 || i + 1 == frames);
        if (!chunkEnds) continue;
        // Noted before the index is appended, while out.size() is still its start. The video
        // duration is in frames.
        videoSuper[chunkIndex] = {out.size(), static_cast<std::uint32_t>(32 + 8 * videoEntries.size()),
                                  static_cast<std::uint32_t>(videoEntries.size())};
        out += standardIndex("ix00", "00dc", base, videoEntries);
        if (withAudio) {
            std::uint64_t bytes = 0;
            for (const auto& e : audioEntries) bytes += e.size;
            // The audio duration is in samples per channel: 7680 bytes of 16-bit stereo make 1920.
            audioSuper[chunkIndex] = {out.size(), static_cast<std::uint32_t>(32 + 8 * audioEntries.size()),
                                      static_cast<std::uint32_t>(bytes / blockAlign)};
            out += standardIndex("ix01", "01wb", base, audioEntries);
        }
        // The next index covers only its own chunks, and a new segment would change the base these
        // entries count from.
        videoEntries.clear();
        audioEntries.clear();
        ++chunkIndex;
        // No segment is opened after the last frame, which would leave it empty. Testing for 0
        // first also keeps the modulo valid.
        if (movie.chunksPerSegment != 0 && chunkIndex % movie.chunksPerSegment == 0 && i + 1 < frames) {
            // Both sizes must be set before startSegment appends, as they are measured to the
            // current end of the output.
            closeList(moviStarts.back());
            closeList(riffStarts.back());
            startSegment(false);
            moviStarts.push_back(base - 12);
        }
    }
    closeList(moviStarts.back());
    closeList(riffStarts.back());
    // Added after the sizes are set, so the trailer lies outside every RIFF segment.
    out += movie.trailer;
    if (indexChunks) {
        // The header again, now with the places of the index chunks.
        const std::size_t at = 12;
        // Goes in right after "RIFF", its size and "AVI ". A header of another length would
        // overwrite movie data or leave old bytes behind.
        const std::string again = makeHeader();
        std::copy(again.begin(), again.end(), out.begin() + static_cast<std::ptrdiff_t>(at));
    }
    return out;
}

}  // namespace avi_test
