#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <functional>
#include <memory>

namespace orvane::render
{
/** An audio file opened for rendering, with its length taken from the data it really holds.

    Files from the field lie about their length: a streaming writer leaves 0 or 0xFFFFFFFF in a WAV
    data chunk's size until it finishes (and a recorder that crashed never does), a copy that was
    cut short keeps the size of the whole file, a FLAC stream that was cut keeps the length its
    header announced. JUCE's readers trust those numbers and make up the missing frames as silence.
    Opening through here reads them as they are: the reader reads the frames that exist and no more. */
struct AudioInput
{
    /** Null when the file cannot be rendered; `error` then says why. */
    std::unique_ptr<juce::AudioFormatReader> reader;

    /** One line when the file's own length was wrong and the frames that exist are read instead,
        e.g. "the file says 4294967295 frames but holds 4800; rendering 4800". Empty otherwise. */
    juce::String note;

    /** Why the file cannot be read, as the end of a sentence that begins with the file's name.
        Empty when `reader` is set. */
    juce::String error;
};

/** Opens the stream that `openStream` gives (it may be called more than once: a FLAC file is
    decoded once to count its frames) with the first of `formats` that reads it. A WAV or AIFF
    header is checked first by a small reader of our own: a chunk before the audio that runs past
    the end of the file makes the header unsound, and the audio's length is cut to what the file
    holds. A file with no frames is an error. */
AudioInput openAudioInput (const juce::Array<juce::AudioFormat*>& formats,
                           const std::function<std::unique_ptr<juce::InputStream>()>& openStream);
} // namespace orvane::render
