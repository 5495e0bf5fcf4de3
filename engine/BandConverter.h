#pragma once
// Converts decoded pictures to packed BGR24 at their own size in horizontal bands, one band
// per thread, so that the conversion of a large picture takes a fraction of a frame's time.
//
// Thread rules: Build, Reset, Convert and the destructor are called by one thread (the
// presenter; Reset and the destructor also after it ended). Convert converts the first band
// itself and returns once every band is done; the worker threads touch the picture and
// the destination only inside Convert. Nothing is allocated per picture.

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

struct AVFrame;
struct SwsContext;

class BandConverter {
public:
    BandConverter() = default;
    ~BandConverter() { Reset(); }
    BandConverter(const BandConverter&) = delete;
    BandConverter& operator=(const BandConverter&) = delete;

    // Prepares for width x height pictures of a planar YUV format. False, leaving the
    // converter unusable, when the picture is too small to split, the format is not planar
    // YUV, fewer than two bands are asked for or a band's converter cannot be made.
    bool Build(int width, int height, int format, int swsFlags, int bands);
    // Stops the workers and releases the band converters.
    void Reset();
    bool Ready() const { return !m_bands.empty(); }
    // Converts a picture of the size and format given to Build into dst, rows dstStride
    // bytes apart (room for the converter's whole blocks, as the caller's buffer has).
    void Convert(const AVFrame& frame, uint8_t* dst, int dstStride);

private:
    struct SwsDeleter {
        void operator()(SwsContext* context) const;
    };
    struct Band {
        int firstRow = 0, rows = 0;
        std::unique_ptr<SwsContext, SwsDeleter> context;
    };

    void ConvertBand(const Band& band) const;
    void WorkerLoop(size_t bandIndex);

    std::vector<Band> m_bands;
    std::vector<std::thread> m_workers;  // worker i converts band i + 1
    int m_chromaShift = 0;               // log2 of the chroma planes' vertical subsampling

    // One picture's job, handed to the workers under m_mutex.
    std::mutex m_mutex;
    std::condition_variable m_jobReady, m_jobDone;
    uint64_t m_generation = 0;
    size_t m_pending = 0;
    bool m_stop = false;
    const AVFrame* m_frame = nullptr;
    uint8_t* m_dst = nullptr;
    int m_dstStride = 0;
};
