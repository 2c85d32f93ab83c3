#pragma once

#include "media/MediaDevice.h"

#include <cstdint>

namespace vidora::media {

// What a device knows about playback apart from its pipeline: the mode,
// where the media stands, how long it is, whether it has reached the end,
// and the unit positions are counted in. The pipeline's own answers come in
// as they are, negative for none; what the device reports comes out of here.
// Times are nanoseconds.
//
// Threads: UI thread only, like the device that holds it.
class PlaybackState {
public:
    // ---- opening ------------------------------------------------------------

    // Nothing open: counted in milliseconds, at 25 pictures a second until a
    // stream tells its own rate.
    void Reset() { *this = PlaybackState(); }

    // The stream's picture rate; a rate without both parts leaves the one
    // there was.
    void SetFrameRate(int32_t numerator, int32_t denominator);

    // The media is open, stopped at its start and counted in its own unit:
    // frames for media with a picture, milliseconds for sound only.
    void Opened(bool hasPicture);

    // ---- the mode -----------------------------------------------------------

    MediaMode Mode() const { return mode_; }
    void SetMode(MediaMode mode) { mode_ = mode; }

    // Paused or stopped where it stands. The end, once reached, keeps the
    // mode it came with.
    void HaltAs(MediaMode mode);

    // A seek leaves the end, wherever it lands.
    void BeginSeek();

    // A step moves the video sink alone; playback needs a seek to line the
    // audio up again.
    bool Stepped() const { return stepped_; }
    void SetStepped(bool stepped) { stepped_ = stepped; }

    // Stopped at `positionNs`.
    void StopAt(int64_t positionNs);

    // Media that cannot play on (a read error, a sound server gone, a
    // stall) stops where it stood, with its own length: it has not ended, so
    // a caller that watches for the end stays on it until the user moves on.
    void FailAt(int64_t positionNs);

    // ---- the length ---------------------------------------------------------

    int64_t LengthNs() const { return lengthNs_; }

    // Set when the length was measured by a scan: better than any estimate
    // the parser gives later.
    bool LengthScanned() const { return lengthScanned_; }
    void SetScannedLength(int64_t lengthNs);

    // A length worked out from the file's size, for streams that tell none.
    void SetEstimatedLength(int64_t lengthNs) { lengthNs_ = lengthNs; }

    // The duration the pipeline answered, negative or 0 for none; the length
    // as known now.
    int64_t NoteDuration(int64_t durationNs);

    // ---- the position -------------------------------------------------------

    // Where the media stood when last asked.
    int64_t LastPositionNs() const { return lastPosNs_; }

    // Where it stands while the pipeline does not move it: the end once
    // there.
    int64_t PositionNs() const { return atEnd_ ? endNs_ : lastPosNs_; }

    // The position the pipeline answered, negative for none, within the
    // length; the position as known now. At the end the end holds.
    int64_t NotePosition(int64_t positionNs);

    // `ns` within the media.
    int64_t ClampToLength(int64_t ns) const;

    // ---- the end ------------------------------------------------------------

    bool AtEnd() const { return atEnd_; }
    int64_t EndNs() const { return endNs_; }

    // The end of the stream, from the pipeline's position and duration there
    // (a scanned length stands for the duration). One value serves as both
    // position and length, so callers comparing the two see the end.
    //
    // After a stall the pipeline's position is the clock running on, not
    // media that played: `clockRanOn` keeps it from stretching the length.
    void EnterEnd(int64_t positionNs, int64_t durationNs, bool clockRanOn);

    // The end set by a seek there, the mode left as the seek left it: the
    // position right after a seek to the very end is unreliable.
    void PlaceAtEnd(int64_t lengthNs);

    // ---- units --------------------------------------------------------------

    TimeFormat Format() const { return format_; }
    void SetFormat(TimeFormat format) { format_ = format; }

    // One picture's duration, rounded to the nearest nanosecond.
    int64_t FrameNs() const;
    // `ns` in the time format, rounded to the nearest unit, within 0 and the
    // largest int32_t.
    int32_t ToUnit(int64_t ns) const;
    // A position in the time format, at or before the moment it names.
    int64_t FromUnit(int32_t value) const;

private:
    MediaMode mode_ = MediaMode::NotReady;
    TimeFormat format_ = TimeFormat::Milliseconds;
    int32_t fpsN_ = 25;
    int32_t fpsD_ = 1;
    int64_t lengthNs_ = 0;
    bool lengthScanned_ = false;
    int64_t lastPosNs_ = 0;
    bool atEnd_ = false;
    int64_t endNs_ = 0;
    bool stepped_ = false;
};

} // namespace vidora::media
