// Preset operations on a folder the user cannot write and on a full file system. Both situations
// need a mount of the test's own: as root the program runs in a mount namespace of its own, so
// every mount vanishes with the process; otherwise the read-only case falls back to permissions
// and the full-disk case is skipped.
#include "TestHelpers.h"

#include <cerrno>
#include <map>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace orvane::test;

namespace
{
bool privateMountsAvailable = false;

struct FolderSnapshot
{
    std::map<juce::String, juce::String> files; // name -> content

    static FolderSnapshot of (const juce::File& folder)
    {
        FolderSnapshot s;
        for (auto& f : folder.findChildFiles (juce::File::findFilesAndDirectories, false))
            s.files[f.getFileName()] = f.isDirectory() ? "<folder>" : f.loadFileAsString();
        return s;
    }

    bool operator== (const FolderSnapshot& o) const { return files == o.files; }
};

std::ostream& operator<< (std::ostream& out, const FolderSnapshot& s)
{
    for (auto& [name, content] : s.files)
        out << name << " (" << content.length() << " chars) ";
    return out;
}

struct Storage : public ProcessorFixture
{
    void SetUp() override
    {
        processor->setParamValue ("amount", 61.0f);
        ASSERT_TRUE (processor->saveUserPreset ("Alpha"));
        processor->setParamValue ("amount", 62.0f);
        ASSERT_TRUE (processor->saveUserPreset ("Beta"));
        processor->setCurrentPresetInfo ("Alpha", true, true);
    }

    void TearDown() override
    {
        for (int i = mounted.size(); --i >= 0;)
            ::umount2 (mounted[i].toRawUTF8(), MNT_DETACH);
        if (changedMode)
            ::chmod (presetFolder().getFullPathName().toRawUTF8(), 0755);
    }

    /** Makes the preset folder read-only, by a read-only bind mount or, without the rights for
        mounts, by its permissions. Returns false when neither can stop writes. */
    bool makePresetFolderReadOnly()
    {
        const auto path = presetFolder().getFullPathName();
        if (privateMountsAvailable)
        {
            if (::mount (path.toRawUTF8(), path.toRawUTF8(), nullptr, MS_BIND, nullptr) != 0)
                return false;
            mounted.add (path);
            return ::mount (nullptr, path.toRawUTF8(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) == 0;
        }
        if (::geteuid() == 0)
            return false; // root ignores permissions
        changedMode = ::chmod (path.toRawUTF8(), 0555) == 0;
        return changedMode;
    }

    /** Moves the preset folder onto a tiny file system and fills it up. */
    bool putPresetFolderOnAFullDisk()
    {
        if (! privateMountsAvailable)
            return false;

        const auto folder = presetFolder();
        const auto saved = FolderSnapshot::of (folder);
        const auto path = folder.getFullPathName();
        if (::mount ("tmpfs", path.toRawUTF8(), "tmpfs", 0, "size=64k,mode=0755") != 0)
            return false;
        mounted.add (path);

        for (auto& [name, content] : saved.files)
            if (! folder.getChildFile (name).replaceWithText (content, false, false, nullptr))
                return false;

        // Fill every remaining block.
        juce::FileOutputStream filler (folder.getChildFile ("filler.bin"));
        const std::vector<char> chunk (4096, 'x');
        for (int i = 0; i < 64; ++i)
            filler.write (chunk.data(), chunk.size());
        filler.flush();
        return filler.getStatus().failed();
    }

    juce::StringArray mounted;
    bool changedMode = false;
};
} // namespace

TEST_F (Storage, AReadOnlyFolderRefusesEveryChangeAndKeepsEveryFile)
{
    if (! makePresetFolderReadOnly())
        GTEST_SKIP() << "cannot make a folder read-only here (root without mount rights)";

    const auto before = FolderSnapshot::of (presetFolder());

    EXPECT_FALSE (processor->saveUserPreset ("Gamma"));
    EXPECT_FALSE (processor->saveUserPreset ("Alpha"));
    EXPECT_FALSE (processor->renameUserPreset ("Alpha", "Delta"));
    EXPECT_FALSE (processor->deleteUserPreset ("Beta"));
    EXPECT_FALSE (processor->deleteUserPreset ("Alpha"));

    EXPECT_EQ (FolderSnapshot::of (presetFolder()), before);
    EXPECT_EQ (processor->getCurrentPresetName(), "Alpha");
    EXPECT_TRUE (processor->isCurrentPresetUser());
    EXPECT_TRUE (processor->currentPresetModified.load());

    // Loading still works from a folder that cannot be written.
    processor->setParamValue ("amount", 5.0f);
    EXPECT_TRUE (processor->loadUserPreset ("Beta"));
    EXPECT_EQ (processor->apvts.getRawParameterValue ("amount")->load(), 62.0f);
}

TEST_F (Storage, AFullDiskNeverLeavesAHalfWrittenPreset)
{
    if (! putPresetFolderOnAFullDisk())
        GTEST_SKIP() << "no rights to mount a small file system here";

    const auto before = FolderSnapshot::of (presetFolder());
    processor->setParamValue ("amount", 99.0f);
    processor->setCurrentPresetInfo ("Alpha", true, true);

    EXPECT_FALSE (processor->saveUserPreset ("Alpha")); // overwriting keeps the old file whole
    EXPECT_FALSE (processor->saveUserPreset ("Gamma")); // a new one leaves nothing behind

    EXPECT_EQ (FolderSnapshot::of (presetFolder()), before);
    EXPECT_EQ (processor->getCurrentPresetName(), "Alpha");
    EXPECT_TRUE (processor->currentPresetModified.load());

    // The old file still loads.
    EXPECT_TRUE (processor->loadUserPreset ("Alpha"));
    EXPECT_EQ (processor->apvts.getRawParameterValue ("amount")->load(), 61.0f);
}

int main (int argc, char** argv)
{
    // A mount namespace of our own, before any thread starts, with mounts not shared back.
    if (::geteuid() == 0 && ::unshare (CLONE_NEWNS) == 0
        && ::mount (nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0)
        privateMountsAvailable = true;

    TemporaryHome home;
    juce::ScopedJuceInitialiser_GUI juceInit;
    ::testing::InitGoogleTest (&argc, argv);
    return RUN_ALL_TESTS();
}
