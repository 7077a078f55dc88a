// The display feed: what the audio thread hands a live display, checked against what the processor
// plays, and the lock-free ring it travels in, with the audio thread and the message thread at work
// together (these run under the thread sanitizer too).
#include "AllocationCounter.h"
#include "TestHelpers.h"

#include <atomic>
#include <cstring>
#include <thread>

using namespace orvane::test;

namespace
{
using Quality = OrvaneAudioProcessor::ProcessingQuality;
using Packet = DisplayFeed::Packet;

/** Every packet a reader took, in order. */
std::vector<Packet> readAll (DisplayFeed::Reader& reader)
{
    std::vector<Packet> packets;
    reader.readAll ([&] (const Packet& packet) { packets.push_back (packet); });
    return packets;
}

/** One of the two signals of packets laid end to end. */
std::vector<float> joined (const std::vector<Packet>& packets, bool added)
{
    std::vector<float> signal;
    for (const auto& packet : packets)
    {
        const auto* frames = added ? packet.added : packet.input;
        signal.insert (signal.end(), frames, frames + packet.numFrames);
    }
    return signal;
}

std::vector<float> inputOf (const std::vector<Packet>& packets)
{
    return joined (packets, false);
}

std::vector<float> addedOf (const std::vector<Packet>& packets)
{
    return joined (packets, true);
}

/** The sum of a buffer's channels that the feed makes (a mono buffer's channel twice). */
std::vector<float> channelSum (const juce::AudioBuffer<float>& buffer)
{
    std::vector<float> sum ((size_t) buffer.getNumSamples());
    for (int i = 0; i < buffer.getNumSamples(); ++i)
        sum[(size_t) i] = buffer.getSample (0, i) + buffer.getSample (buffer.getNumChannels() - 1, i);
    return sum;
}

struct FeedCase
{
    const char* name;
    Quality quality;
    int numChannels;
    int blockSize;
    bool matchLevel;
    OrvaneAudioProcessor::ChannelMode channels = OrvaneAudioProcessor::ChannelMode::stereo;
};
} // namespace

//==============================================================================
TEST (DisplayFeed, CarriesTheInputAndExactlyWhatDeltaPlays)
{
    // What is added is what Delta plays: rendered once with a reader and once with Delta on, the
    // two must hold the same bits, in both qualities (High quality lines the input up with the
    // output by its latency). Match level does not change what is added, only the output meter.
    // Where the chain's channels carry mid and side, the feed takes the mid twice, and Delta's
    // left and right, decoded from them, add up to it within their rounding. The reader changes
    // no bit of what is heard.
    using Channels = OrvaneAudioProcessor::ChannelMode;
    const FeedCase setups[] = {
        { "Standard, stereo, 512", Quality::standard, 2, 512, false },
        { "Standard, mono, 100", Quality::standard, 1, 100, false },
        { "Standard, stereo, 1500 (blocks span packets)", Quality::standard, 2, 1500, false },
        { "High quality, stereo, 333", Quality::high, 2, 333, false },
        { "High quality, mono, 64", Quality::high, 1, 64, false },
        { "Standard, stereo, 512, Match level", Quality::standard, 2, 512, true },
        { "Standard, mid and side, 512", Quality::standard, 2, 512, false, Channels::midSide },
        { "High quality, mid only, 300", Quality::high, 2, 300, false, Channels::midOnly },
        { "Standard, side only, 700", Quality::standard, 2, 700, false, Channels::sideOnly },
    };

    // Every build of the feed's loops the processor can run gives the same bits.
    std::vector<DisplayFeed::Vectors> builds { DisplayFeed::Vectors::portable };
    if (DisplayFeed::widestVectors() == DisplayFeed::Vectors::avx2)
        builds.push_back (DisplayFeed::Vectors::avx2);

    for (const auto build : builds)
    for (const auto& s : setups)
    {
        SCOPED_TRACE (juce::String (s.name) + ", vectors " + juce::String ((int) build));
        TemporaryHome home;
        const auto input = makeBuffer (s.numChannels, makeTestSignal (24000, 48000.0));

        int latency = 0;
        const auto render = [&] (bool delta, std::vector<Packet>* packets) {
            OrvaneAudioProcessor processor;
            processor.applyFactoryPreset ("Classic Exciter");
            processor.setProcessingQuality (s.quality);
            processor.setMatchLevelOn (s.matchLevel && ! delta);
            processor.setDeltaOn (delta);
            processor.setChannelMode (s.channels);
            processor.setPlayConfigDetails (s.numChannels, s.numChannels, 48000.0, s.blockSize);
            processor.prepareToPlay (48000.0, s.blockSize);
            latency = processor.getLatencySamples();

            std::optional<DisplayFeed::Reader> reader;
            if (packets != nullptr)
            {
                EXPECT_TRUE (processor.getDisplayFeed().useVectors (build));
                reader.emplace (processor.getDisplayFeed());
            }

            auto audio = input;
            juce::MidiBuffer midi;
            for (int start = 0; start < audio.getNumSamples(); start += s.blockSize)
            {
                const auto n = juce::jmin (s.blockSize, audio.getNumSamples() - start);
                juce::AudioBuffer<float> block (audio.getArrayOfWritePointers(), s.numChannels, start, n);
                processor.processBlock (block, midi);

                if (packets == nullptr)
                    continue;

                // One block's packets: its frames, its levels and the chain's envelopes at its end.
                const auto blockPackets = readAll (*reader);
                EXPECT_FALSE (blockPackets.empty());
                if (blockPackets.empty())
                    break;
                const auto& last = blockPackets.back();
                EXPECT_TRUE (last.endsBlock);
                EXPECT_EQ (last.blockFrames, n);
                EXPECT_EQ (last.sampleRate, 48000.0);

                float peak = 0.0f, squares = 0.0f;
                for (int c = 0; c < s.numChannels; ++c)
                {
                    peak = std::max (peak, block.getMagnitude (c, 0, n));
                    for (int i = 0; i < n; ++i)
                        squares += block.getSample (c, i) * block.getSample (c, i);
                }
                EXPECT_FLOAT_EQ (last.outputPeak, peak);

                // The input's peak as it came (in High quality the chain's dry signal is late).
                if (s.quality == Quality::standard)
                {
                    float inputPeak = 0.0f;
                    for (int c = 0; c < s.numChannels; ++c)
                        inputPeak = std::max (inputPeak, input.getMagnitude (c, start, n));
                    EXPECT_FLOAT_EQ (last.inputPeak, inputPeak);
                }
                EXPECT_NEAR (last.outputMeanSquare, squares / (float) (n * s.numChannels), 1.0e-4f * last.outputMeanSquare);

                const float* envelopes[] = { processor.chain.warmthEnvelope, processor.chain.presenceEnvelope,
                                             processor.chain.edgeEnvelope, processor.chain.airEnvelope };
                // Of the channels the chain ran (one in "Mid only" and "Side only").
                const auto processed = std::min (s.numChannels, processor.chain.getProcessedChannels());
                for (int band = 0; band < 4; ++band)
                    EXPECT_EQ (last.bandEnvelopes[band],
                               processed > 1 ? std::max (envelopes[band][0], envelopes[band][1])
                                             : envelopes[band][0]);

                packets->insert (packets->end(), blockPackets.begin(), blockPackets.end());
            }
            return audio;
        };

        std::vector<Packet> packets;
        const auto heardWithDisplay = render (false, &packets);
        const auto delta = render (true, nullptr);

        // Reading changes nothing that is heard.
        const auto heard = render (false, nullptr);
        for (int c = 0; c < s.numChannels; ++c)
            EXPECT_EQ (std::memcmp (heardWithDisplay.getReadPointer (c), heard.getReadPointer (c),
                                    sizeof (float) * (size_t) heard.getNumSamples()),
                       0)
                << "channel " << c;

        const auto carriedInput = inputOf (packets);
        const auto added = addedOf (packets);
        // The input as the chain mixed it: in High quality late by the latency.
        auto expectedInput = channelSum (input);
        expectedInput.insert (expectedInput.begin(), (size_t) latency, 0.0f);
        expectedInput.resize ((size_t) input.getNumSamples());
        EXPECT_EQ (latency > 0, s.quality == Quality::high);
        ASSERT_EQ (carriedInput.size(), (size_t) input.getNumSamples());
        EXPECT_TRUE (carriedInput == expectedInput);
        const auto expectedAdded = channelSum (delta);
        if (s.channels == Channels::stereo)
        {
            EXPECT_TRUE (added == expectedAdded);
        }
        else
        {
            for (size_t i = 0; i < added.size(); ++i)
                ASSERT_NEAR (added[i], expectedAdded[i], 1.0e-6f) << "frame " << i;
        }

        // Something was added, so the comparison above compared something.
        EXPECT_GT (*std::max_element (added.begin(), added.end()), 1.0e-3f);
    }
}

TEST (DisplayFeed, MetersTheInputAsItCameAndTheOutputAsItLeaves)
{
    // Output at -6 dB: the output meter reads 6 dB under the input; Match level brings it back.
    TemporaryHome home;
    OrvaneAudioProcessor processor;
    processor.setParamValue ("mix", 0.0f);
    processor.setParamValue ("output", -6.0f);
    processor.prepareToPlay (48000.0, 480);
    DisplayFeed::Reader reader (processor.getDisplayFeed());

    juce::AudioBuffer<float> block (2, 480);
    juce::MidiBuffer midi;
    for (int i = 0; i < 480; ++i)
        for (int c = 0; c < 2; ++c)
            block.setSample (c, i, 0.5f * (float) std::sin (juce::MathConstants<double>::twoPi * 500.0 * i / 48000.0));

    for (const auto matchLevel : { false, true })
    {
        SCOPED_TRACE (matchLevel ? "Match level" : "plain");
        processor.setMatchLevelOn (matchLevel);

        // Long enough for Match level to settle.
        Packet last;
        for (int b = 0; b < 500; ++b)
        {
            auto audio = block;
            processor.processBlock (audio, midi);
            reader.readAll ([&] (const Packet& packet) { last = packet; });
        }

        EXPECT_FLOAT_EQ (last.inputPeak, block.getMagnitude (0, 480));
        EXPECT_NEAR (last.inputMeanSquare, 0.125f, 1.0e-5f);
        const auto difference = juce::Decibels::gainToDecibels (last.outputMeanSquare / last.inputMeanSquare) / 2.0f;
        EXPECT_NEAR (difference, matchLevel ? 0.0f : -6.0f, 0.1f);
    }
}

TEST (DisplayFeed, PowerOffOrTheHostsBypassAddsNothingAndDarkensTheEnvelopes)
{
    struct Case
    {
        const char* name;
        std::function<void (OrvaneAudioProcessor&)> set;
        bool bypassed;
        bool addsSomething;
    };
    const Case cases[] = {
        { "power on", [] (OrvaneAudioProcessor&) {}, false, true },
        { "power off", [] (OrvaneAudioProcessor& p) { p.setParamValue ("power", 0.0f); }, false, false },
        // Delta silences the bypassed output; the display still sees the input.
        { "power off, Delta",
          [] (OrvaneAudioProcessor& p) {
              p.setParamValue ("power", 0.0f);
              p.setDeltaOn (true);
          },
          false, false },
        { "host bypass", [] (OrvaneAudioProcessor&) {}, true, false },
        { "mix 0", [] (OrvaneAudioProcessor& p) { p.setParamValue ("mix", 0.0f); }, false, false },
    };

    for (const auto quality : { Quality::standard, Quality::high })
    {
        for (const auto& c : cases)
        {
            SCOPED_TRACE (juce::String (c.name) + (quality == Quality::high ? ", High quality" : ""));
            TemporaryHome home;
            OrvaneAudioProcessor processor;
            processor.setProcessingQuality (quality);
            c.set (processor);
            processor.prepareToPlay (48000.0, 256);
            DisplayFeed::Reader reader (processor.getDisplayFeed());

            auto audio = makeBuffer (2, makeTestSignal (256 * 20, 48000.0));
            juce::MidiBuffer midi;
            std::vector<Packet> packets;
            for (int start = 0; start < audio.getNumSamples(); start += 256)
            {
                juce::AudioBuffer<float> block (audio.getArrayOfWritePointers(), 2, start, 256);
                if (c.bypassed)
                    processor.processBlockBypassed (block, midi);
                else
                    processor.processBlock (block, midi);
                reader.readAll ([&] (const Packet& p) { packets.push_back (p); });
            }

            // After the 20 ms that power and the bypass fade over.
            ASSERT_EQ (packets.size(), 20u);
            packets.erase (packets.begin(), packets.begin() + 8);
            const auto added = addedOf (packets);
            const auto loudest = std::abs (*std::max_element (added.begin(), added.end(),
                                                             [] (float a, float b) { return std::abs (a) < std::abs (b); }));
            if (c.addsSomething)
            {
                EXPECT_GT (loudest, 1.0e-3f);
                EXPECT_GT (packets.back().bandEnvelopes[0], 0.0f);
            }
            else
            {
                EXPECT_EQ (loudest, 0.0f);
            }

            // The input is there in every case.
            EXPECT_GT (packets.back().inputPeak, 0.1f);
            if (c.bypassed || juce::String (c.name).startsWith ("power off"))
            {
                for (const auto envelope : packets.back().bandEnvelopes)
                    EXPECT_EQ (envelope, 0.0f);
            }
        }
    }
}

TEST (DisplayFeed, GathersOnlyForOneReaderAndDropsWhatFindsNoRoom)
{
    TemporaryHome home;
    OrvaneAudioProcessor processor;
    processor.prepareToPlay (48000.0, 1000);
    auto& feed = processor.getDisplayFeed();

    juce::AudioBuffer<float> block (2, 1000);
    juce::MidiBuffer midi;
    const auto play = [&] (int blocks) {
        for (int b = 0; b < blocks; ++b)
        {
            block.clear();
            block.setSample (0, 0, 0.5f);
            processor.processBlock (block, midi);
        }
    };

    // Without a reader nothing is gathered.
    EXPECT_FALSE (feed.isListening());
    play (3);
    {
        DisplayFeed::Reader reader (feed);
        EXPECT_TRUE (reader.isAttached());
        EXPECT_TRUE (feed.isListening());
        EXPECT_TRUE (readAll (reader).empty());

        // A second reader while the first lives reads nothing, and leaving changes nothing for the first.
        {
            DisplayFeed::Reader second (feed);
            EXPECT_FALSE (second.isAttached());
            play (1);
            EXPECT_TRUE (readAll (second).empty());
        }
        EXPECT_TRUE (feed.isListening());
        EXPECT_EQ (readAll (reader).size(), 4u); // 1000 frames in packets of 256

        // A reader that does not keep up: the ring fills, then whole blocks or their ends are
        // dropped; what is kept is the oldest, each block's last kept packet carrying its levels.
        play (100);
        const auto kept = readAll (reader);
        ASSERT_EQ ((int) kept.size(), DisplayFeed::ringPackets);
        for (size_t i = 0; i < kept.size(); ++i)
        {
            EXPECT_EQ (kept[i].input[0], i % 4 == 0 ? 0.5f : 0.0f) << i; // the click at each block's start
            EXPECT_EQ (kept[i].endsBlock, i % 4 == 3) << i;
        }

        // With room again, the next block comes whole.
        play (1);
        EXPECT_EQ (readAll (reader).size(), 4u);
    }

    // The reader is gone: nothing is gathered, and the next reader starts empty.
    EXPECT_FALSE (feed.isListening());
    play (2);
    DisplayFeed::Reader next (feed);
    EXPECT_TRUE (next.isAttached());
    EXPECT_TRUE (readAll (next).empty());
}

TEST (DisplayFeed, TheAudioThreadAllocatesNothingWhileADisplayReads)
{
    for (const auto quality : { Quality::standard, Quality::high })
    {
        for (const auto numChannels : { 1, 2 })
        {
            SCOPED_TRACE (juce::String (numChannels) + (quality == Quality::high ? " channels, High quality" : " channels"));
            TemporaryHome home;
            OrvaneAudioProcessor processor;
            processor.setProcessingQuality (quality);
            processor.setDeltaOn (true);
            processor.setMatchLevelOn (true);
            processor.setPlayConfigDetails (numChannels, numChannels, 48000.0, 4096);
            processor.prepareToPlay (48000.0, 4096);
            DisplayFeed::Reader reader (processor.getDisplayFeed());

            auto buffer = makeBuffer (numChannels, makeTestSignal (4096, 48000.0));
            juce::MidiBuffer midi;

            // Every size up to more than the ring holds, and power switched now and then, so that
            // its fade runs too; the reader keeps up every few blocks, so the ring is sometimes full.
            for (int size = 1; size <= 4096; size += 37)
            {
                juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), numChannels, size);
                if (size % 5 == 0)
                    processor.setParamValue ("power", (size / 5) % 2 == 0 ? 1.0f : 0.0f);

                const auto before = allocationCount();
                processor.processBlock (block, midi);
                ASSERT_EQ (allocationCount(), before) << "block size " << size;

                if (size % 3 == 0)
                    reader.readAll ([] (const Packet&) {});
            }
        }
    }
}

//==============================================================================
// The audio thread and the message thread at once.

TEST (ConcurrencySpscRing, EverySlotArrivesWholeAndInOrderOrIsDroppedWhole)
{
    // Each slot carries its number and a payload made from it; a torn slot or one out of order
    // shows as a payload that does not match, or a number that goes backwards.
    struct Slot
    {
        std::uint64_t number = 0;
        std::array<std::uint64_t, 61> payload {};
    };
    orvane::SpscRing<Slot> ring;
    ring.allocate (16);
    ASSERT_EQ (ring.getCapacity(), 16);

    // The producer fills slots until the consumer has read enough of them, dropping what finds no
    // room, so that both sides run at once all along.
    constexpr std::uint64_t enough = 30000;
    std::atomic<std::uint64_t> produced { 0 }, dropped { 0 };
    std::atomic<bool> stop { false };

    std::thread producer ([&] {
        for (std::uint64_t n = 0; ! stop.load();)
        {
            const auto count = (int) (1 + n % 3);
            const auto room = ring.freeSlots();
            for (int k = 0; k < count; ++k, ++n)
            {
                if (k >= room)
                {
                    dropped.fetch_add (1);
                    continue;
                }
                auto& slot = ring.slotToWrite (k);
                slot.number = n;
                for (size_t i = 0; i < slot.payload.size(); ++i)
                    slot.payload[i] = n * 1000003u + i;
            }
            ring.publish (std::min (count, room));
            produced.store (n);
            std::this_thread::yield();
        }
    });

    std::uint64_t received = 0, last = 0;
    bool inOrder = true, whole = true;
    const auto readReady = [&] {
        const auto ready = ring.readySlots();
        for (int k = 0; k < ready; ++k)
        {
            const auto& slot = ring.slotToRead (k);
            inOrder &= received == 0 || slot.number > last;
            last = slot.number;
            for (size_t i = 0; i < slot.payload.size(); ++i)
                whole &= slot.payload[i] == slot.number * 1000003u + i;
            ++received;
        }
        ring.release (ready);
    };

    while (received < enough)
    {
        readReady();
        std::this_thread::yield();
    }
    stop.store (true);
    producer.join();
    readReady();

    EXPECT_TRUE (inOrder);
    EXPECT_TRUE (whole);
    EXPECT_EQ (received + dropped.load(), produced.load());
}

TEST (ConcurrencyDisplayFeed, PacketsArriveWholeWhileAudioRunsAndReadersComeAndGo)
{
    // The audio thread plays a counter, so every frame of the input says where it stands; the
    // message thread's readers come and go (one editor closed, the next opened) and check that each
    // block's packets hold consecutive frames, at the prepared rate, with the levels on the last.
    TemporaryHome home;
    OrvaneAudioProcessor processor;
    processor.setParamValue ("mix", 100.0f);
    processor.prepareToPlay (44100.0, 700);
    auto& feed = processor.getDisplayFeed();

    constexpr int period = 1 << 12;
    std::atomic<bool> stop { false };
    std::thread audio ([&] {
        juce::AudioBuffer<float> block (2, 700);
        juce::MidiBuffer midi;
        std::int64_t frame = 0;
        for (int b = 0; ! stop.load(); ++b)
        {
            const auto n = 1 + (b * 97) % 700;
            juce::AudioBuffer<float> part (block.getArrayOfWritePointers(), 2, n);
            for (int i = 0; i < n; ++i, ++frame)
                for (int c = 0; c < 2; ++c)
                    part.setSample (c, i, (float) (frame % period) / (float) period);
            processor.processBlock (part, midi);
        }
    });

    int packetsRead = 0, faults = 0;
    for (int session = 0; session < 40; ++session)
    {
        DisplayFeed::Reader reader (feed);
        ASSERT_TRUE (reader.isAttached());

        for (int tick = 0; tick < 5; ++tick)
        {
            int blockFramesSoFar = 0;
            float expectedNext = -1.0f;
            reader.readAll ([&] (const Packet& packet) {
                ++packetsRead;
                faults += packet.sampleRate == 44100.0 && packet.numFrames > 0
                                  && packet.numFrames <= Packet::maxFrames
                              ? 0
                              : 1;
                // The packets hold the two channels' sum: twice the counter.
                for (int i = 0; i < packet.numFrames; ++i)
                {
                    const auto value = 0.5f * packet.input[i];
                    if (expectedNext >= 0.0f && value != expectedNext)
                        ++faults;
                    expectedNext = std::fmod (value + 1.0f / (float) period, 1.0f);
                }
                blockFramesSoFar += packet.numFrames;
                if (packet.endsBlock)
                {
                    faults += packet.blockFrames == blockFramesSoFar ? 0 : 1;
                    blockFramesSoFar = 0;
                    expectedNext = -1.0f; // the next block may follow a dropped one
                }
            });
            std::this_thread::sleep_for (std::chrono::milliseconds (2));
        }
    }

    stop.store (true);
    audio.join();

    EXPECT_EQ (faults, 0);
    EXPECT_GT (packetsRead, 0);
    EXPECT_FALSE (feed.isListening());
}
