/*
 * Tests of the editor's shell: the first size worked out from the display's usable height, the
 * aspect ratio and limits every host resize is held to, how the menu bar and control panel share
 * the height, and what opening an editor shows and does on disk. Fixture tests get an editor from
 * SetUp, and a closeEditor then openEditor pair stands for a host reopening it. The disk tests
 * compare describeTree listings taken before and after an open, so any created, deleted or
 * rewritten file shows up as a changed line.
 */
#include "EditorFixture.h"

#include "PresetManager.h"

#include <cstdlib>
#include <map>

using namespace orvane::test;

namespace
{
// Compared with EXPECT_EQ against computeAspectRatio and the constrainer, so it has to match to
// the last bit, not just closely.
constexpr double expectedAspectRatio = 1.2857142686843872;

/** Height of the virtual screen the test runs on, as run-under-xvfb.sh was told. */
int virtualScreenHeight()
{
    // With the variable unset the default applies: "1250x875x24" becomes "875x24" after the first
    // x and "875" before the next, so 875.
    const juce::String screen (std::getenv ("ORVANE_XVFB_SCREEN") != nullptr ? std::getenv ("ORVANE_XVFB_SCREEN")
                                                                             : "1250x875x24");
    return screen.fromFirstOccurrenceOf ("x", false, false).upToFirstOccurrenceOf ("x", false, false).getIntValue();
}

/** Every file and folder below a folder, with size and modification time. */
juce::StringArray describeTree (const juce::File& folder)
{
    juce::StringArray lines;
    // Recursive, listing folders as well as files; the modification time in milliseconds catches a
    // file rewritten with the same size.
    for (const auto& entry : juce::RangedDirectoryIterator (folder, true, "*", juce::File::findFilesAndDirectories))
        lines.add (entry.getFile().getRelativePathFrom (folder) + " " + juce::String (entry.getFileSize()) + " "
                   + juce::String (entry.getModificationTime().toMilliseconds()));
    // Sorted so the listing does not depend on the order the directory iterator returns entries
    // in.
    lines.sort (false);
    return lines;
}
} // namespace

TEST (EditorSize, InitialSizeFollowsTheUsableHeightOfTheDisplay)
{
    struct Case
    {
        std::optional<double> usableHeight;
        int width, height;
    };

    // The height is seven tenths of the usable height with its fraction dropped and the width
    // follows the ratio: 875 gives 612.5, so 612 by 787; 429 gives 300.3, just above 300, so 300
    // by 386.
    const Case cases[] = {
        { 875.0, 787, 612 },  { 1055.0, 949, 738 }, { 600.0, 540, 420 },
        // 0.7 x 428 is not above 300: the default size.
        { 428.0, 765, 595 },
        // Outside the resize limits on either side: the limits govern only later resizes.
        { 429.0, 386, 300 },  { 1415.0, 1273, 990 },
        // No primary display at all.
        { std::nullopt, 765, 595 },
    };

    for (const auto& c : cases)
    {
        const auto size = OrvaneAudioProcessorEditor::computeInitialSize (c.usableHeight);
        SCOPED_TRACE (c.usableHeight.has_value() ? juce::String (*c.usableHeight).toStdString() : "no display");
        EXPECT_EQ ((int) size.x, c.width);
        EXPECT_EQ ((int) size.y, c.height);
    }

    EXPECT_EQ (OrvaneAudioProcessorEditor::computeAspectRatio(), expectedAspectRatio);
}

TEST_F (EditorFixture, OpensAtTheSizeTheVirtualScreenGives)
{
    // The ctest runs this program on screens of different heights (ORVANE_XVFB_SCREEN).
    const std::map<int, juce::Point<int>> expectedSizes { { 875, { 787, 612 } }, { 1055, { 949, 738 } } };

    const auto screenHeight = virtualScreenHeight();
    const auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay();
    ASSERT_NE (display, nullptr);
    // The expectations are keyed by the whole screen height, so any reserved panel would make the
    // map lookup meaningless.
    ASSERT_EQ (display->userArea.getHeight(), screenHeight) << "the window manager reserves part of the screen";

    const auto expected = expectedSizes.find (screenHeight);
    // Running under a new ORVANE_XVFB_SCREEN height needs a matching entry in the map above.
    ASSERT_NE (expected, expectedSizes.end()) << "no expectation for a screen " << screenHeight << " high";

    EXPECT_EQ (view().getWidth(), expected->second.x);
    EXPECT_EQ (view().getHeight(), expected->second.y);
}

TEST_F (EditorFixture, HostResizesKeepTheAspectRatioWithinTheLimits)
{
    auto* constrainer = view().getConstrainer();
    ASSERT_NE (constrainer, nullptr);
    EXPECT_EQ (constrainer->getMinimumWidth(), 400);
    EXPECT_EQ (constrainer->getMinimumHeight(), 311);
    EXPECT_EQ (constrainer->getMaximumWidth(), 1200);
    EXPECT_EQ (constrainer->getMaximumHeight(), 933);
    EXPECT_EQ (constrainer->getFixedAspectRatio(), expectedAspectRatio);
    EXPECT_TRUE (view().isResizable());

    // Requests a host might make: too large, too small, wrong shape either way.
    const juce::Rectangle<int> requests[] = { { 0, 0, 2000, 2000 }, { 0, 0, 100, 50 }, { 0, 0, 1000, 500 },
                                              { 0, 0, 500, 1000 },  { 0, 0, 900, 700 } };

    for (const auto& request : requests)
    {
        SCOPED_TRACE (request.toString().toStdString());
        view().setBoundsConstrained (request);

        const auto w = view().getWidth();
        const auto h = view().getHeight();
        EXPECT_GE (w, 400);
        EXPECT_LE (w, 1200);
        EXPECT_GE (h, 311);
        EXPECT_LE (h, 933);
        // One pixel of slack because width and height are whole numbers and cannot hold the ratio
        // exactly.
        EXPECT_NEAR ((double) w, (double) h * expectedAspectRatio, 1.0);
    }
}

TEST_F (EditorFixture, MenuBarAndPanelShareTheHeight)
{
    struct Case
    {
        int editorHeight, barHeight, panelTop, panelHeight;
    };

    // The bar's height is 9 % of the editor's with the fraction dropped: 595 x 0.09 = 53.55, so
    // 53, and the panel starts at that same y.
    for (const auto& c : { Case { 595, 53, 53, 541 }, Case { 311, 27, 27, 283 }, Case { 933, 83, 83, 849 } })
    {
        SCOPED_TRACE (c.editorHeight);
        const auto width = (int) (c.editorHeight * expectedAspectRatio);
        view().setSize (width, c.editorHeight);

        EXPECT_EQ (view().getMenuBar().getBounds(), juce::Rectangle<int> (0, 0, width, c.barHeight));
        EXPECT_EQ (view().getControlPanel().getBounds(), juce::Rectangle<int> (0, c.panelTop, width, c.panelHeight));
        EXPECT_TRUE (view().getMenuBar().isVisible());
        EXPECT_TRUE (view().getControlPanel().isVisible());
    }
}

TEST_F (EditorFixture, PresetButtonShowsTheCurrentPresetAtOnce)
{
    EXPECT_EQ (buttonText(), withArrow ("Presets"));

    processor->applyFactoryPreset ("Bass Focus");
    // Changing a knob after the preset marks it edited, which is why the reopened button shows
    // "Bass Focus *".
    processor->setParamValue ("warmth", 70.0f);
    closeEditor();

    // A new editor shows the preset that lives in the processor, before its first poll.
    openEditor();
    EXPECT_EQ (buttonText(), withArrow ("Bass Focus *"));
    EXPECT_EQ (bar().audioProcessor, processor.get());
    EXPECT_DOUBLE_EQ (view().getControlPanel().warmthSlider.getValue(), 70.0);
}

TEST_F (EditorFixture, OpeningTheEditorRecreatesTheStorageFolderWithoutPresets)
{
    closeEditor();

    const auto base = processor->presetManager.getBaseDirectory();
    // Removing the whole base folder checks that opening the editor creates it again rather than
    // assuming it exists.
    ASSERT_TRUE (base.deleteRecursively());
    ASSERT_FALSE (base.exists());

    openEditor();
    EXPECT_TRUE (base.isDirectory());
    EXPECT_FALSE (base.getChildFile ("Presets").exists());
}

TEST_F (EditorFixture, OpeningTheEditorOverAnExistingFolderChangesNothingOnDisk)
{
    // Gives the tree at least one file, which the ASSERT_GT below relies on.
    makeUserPreset ("Lead");
    closeEditor();

    const auto before = describeTree (home.getFolder());
    ASSERT_GT (before.size(), 0);

    openEditor();
    pump (300); // let the timers run too
    closeEditor();

    // Because the listing holds modification times, even rewriting a file with identical content
    // would make this fail.
    EXPECT_EQ (describeTree (home.getFolder()), before);
}
