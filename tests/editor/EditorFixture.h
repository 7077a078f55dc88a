#pragma once

#include "TestHelpers.h"

#include "PluginEditor.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cmath>
#include <functional>
#include <ostream>
#include <vector>

namespace juce
{
// Readable failure messages for lists of names.
inline void PrintTo (const StringArray& list, std::ostream* os)
{
    *os << "{ \"" << list.joinIntoString ("\", \"") << "\" }";
}
} // namespace juce

namespace orvane::test
{
/** Runs the message loop until the condition holds or the time is up; answers whether it held.
    The limit only bounds how long a failing test waits: it is generous because sanitizer builds on
    a busy machine can take seconds to open a window. */
inline bool pumpUntil (const std::function<bool()>& condition, int timeoutMs = 20000)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    while (! condition())
    {
        if (juce::Time::getMillisecondCounter() > end)
            return false;
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    }
    return true;
}

inline void pump (int milliseconds)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds);
}

/** The dialog that currently has the modal focus, if any. */
inline juce::AlertWindow* currentDialog()
{
    return dynamic_cast<juce::AlertWindow*> (juce::Component::getCurrentlyModalComponent());
}

inline juce::AlertWindow* waitForDialog()
{
    juce::AlertWindow* dialog = nullptr;
    pumpUntil ([&] { return (dialog = currentDialog()) != nullptr; });
    return dialog;
}

/** The dialog's message without its title. */
inline juce::String messageOf (const juce::AlertWindow& dialog)
{
    return dialog.getDescription().fromFirstOccurrenceOf (dialog.getName() + ". ", false, false);
}

/** The texts of the dialog's buttons, in the order the window keeps them. */
inline juce::StringArray buttonTextsOf (const juce::AlertWindow& dialog)
{
    juce::StringArray texts;
    for (auto* child : dialog.getChildren())
        if (auto* button = dynamic_cast<juce::TextButton*> (child))
            texts.add (button->getButtonText());
    return texts;
}

inline juce::TextButton* findButton (const juce::AlertWindow& dialog, const juce::String& text)
{
    for (auto* child : dialog.getChildren())
        if (auto* button = dynamic_cast<juce::TextButton*> (child))
            if (button->getButtonText() == text)
                return button;
    return nullptr;
}

/** Closes the dialog as its button with this result would, and lets its handler run. */
inline void answer (juce::AlertWindow& dialog, int result)
{
    juce::Component::SafePointer<juce::AlertWindow> window (&dialog);
    dialog.exitModalState (result);
    pumpUntil ([&] { return window == nullptr; });
}

/** Types a name into the dialog's name field. */
inline void typeName (juce::AlertWindow& dialog, const juce::String& name)
{
    auto* field = dialog.getTextEditor ("presetName");
    ASSERT_NE (field, nullptr);
    field->setText (name);
}

/** One row of a popup menu, as a test compares it. */
struct MenuRow
{
    enum Kind
    {
        header,
        item,
        separator,
        subMenu
    };

    Kind kind;
    juce::String text;
    int id = 0;
    bool ticked = false;
    bool enabled = true;

    bool operator== (const MenuRow& other) const
    {
        return kind == other.kind && text == other.text && id == other.id && ticked == other.ticked
               && enabled == other.enabled;
    }
};

inline void PrintTo (const MenuRow& row, std::ostream* os)
{
    *os << "{" << row.kind << " \"" << row.text << "\" " << row.id << (row.ticked ? " ticked" : "")
        << (row.enabled ? "" : " disabled") << "}";
}

/** The rows of a menu's top level, in order. */
inline std::vector<MenuRow> rowsOf (const juce::PopupMenu& menu)
{
    std::vector<MenuRow> rows;
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
    {
        const auto& item = it.getItem();
        const auto kind = item.isSectionHeader ? MenuRow::header
                          : item.isSeparator   ? MenuRow::separator
                          : item.subMenu       ? MenuRow::subMenu
                                               : MenuRow::item;
        rows.push_back ({ kind, item.text, item.itemID, item.isTicked, item.isEnabled });
    }
    return rows;
}

/** The open popup menu window, once a click has opened it. */
inline juce::Component* waitForMenu (int timeoutMs = 20000)
{
    juce::Component* menu = nullptr;
    pumpUntil (
        [&] {
            menu = juce::Component::getCurrentlyModalComponent();
            return menu != nullptr && dynamic_cast<juce::AlertWindow*> (menu) == nullptr;
        },
        timeoutMs);
    return menu;
}

/** Closes whatever menus and dialogs a test left open. */
inline void closeAllWindows()
{
    juce::PopupMenu::dismissAllActiveMenus();
    for (int i = 0; i < 20 && juce::Component::getCurrentlyModalComponent() != nullptr; ++i)
    {
        juce::Component::getCurrentlyModalComponent()->exitModalState (0);
        pump (10);
    }
    pump (20);
}

/** A processor in its own home folder with an editor made as a host makes it. */
struct EditorFixture : public ::testing::Test
{
    TemporaryHome home;
    std::unique_ptr<OrvaneAudioProcessor> processor = std::make_unique<OrvaneAudioProcessor>();
    std::unique_ptr<juce::AudioProcessorEditor> editor;

    void SetUp() override { openEditor(); }

    void TearDown() override
    {
        closeAllWindows();
        closeEditor();
    }

    OrvaneAudioProcessorEditor& openEditor()
    {
        closeEditor();
        editor.reset (processor->createEditorIfNeeded());
        return *dynamic_cast<OrvaneAudioProcessorEditor*> (editor.get());
    }

    void closeEditor()
    {
        if (editor != nullptr)
        {
            processor->editorBeingDeleted (editor.get());
            editor.reset();
        }
    }

    /** Puts the editor in a window of its own and waits until the window manager has given that
        window the focus, as a user's click would (a popup menu closes itself when no window of the
        process has the focus), and has done resizing it: the test's window manager maximises a new
        window a moment after showing it, so the editor's size is only known once it has held. */
    bool showEditorWithFocus()
    {
        editor->addToDesktop (0);
        editor->setVisible (true);
        editor->toFront (true);
        if (! pumpUntil ([&] { return editor->getPeer() != nullptr && editor->getPeer()->isFocused(); }))
            return false;

        constexpr juce::uint32 settledMs = 300;
        auto bounds = editor->getScreenBounds();
        auto heldSince = juce::Time::getMillisecondCounter();
        return pumpUntil ([&] {
            const auto now = juce::Time::getMillisecondCounter();
            if (editor->getScreenBounds() != bounds)
            {
                bounds = editor->getScreenBounds();
                heldSince = now;
            }
            return now - heldSince >= settledMs;
        });
    }

    /** Clicks a button of the shown editor and answers the menu it opened. A popup menu closes
        itself when it finds no focused window of the process, and on a busy machine the window
        manager sometimes moves the focus just as the menu opens, so that the menu is gone before
        the test sees it; the click is then given again, as a user would, up to three times. */
    juce::Component* clickForMenu (juce::Button& button)
    {
        for (int attempt = 0; attempt < 3; ++attempt)
        {
            if (! showEditorWithFocus())
                continue;

            button.triggerClick();
            if (auto* menu = waitForMenu (5000))
                return menu;
        }
        return nullptr;
    }

    OrvaneAudioProcessorEditor& view() { return *dynamic_cast<OrvaneAudioProcessorEditor*> (editor.get()); }
    MenuBar& bar() { return view().getMenuBar(); }
    juce::String buttonText() { return bar().presetButton.getText(); }

    juce::StringArray userPresets() const { return processor->getUserPresetNames(); }

    juce::File presetFile (const juce::String& name) const { return processor->presetManager.getPresetFile (name); }

    /** Saves the current parameters as a user preset and marks a value, so presets can be told apart. */
    void makeUserPreset (const juce::String& name, float amount = 50.0f)
    {
        processor->setParamValue ("amount", amount);
        ASSERT_TRUE (processor->saveUserPreset (name));
    }

    float presetAmount (const juce::String& name) const
    {
        const auto xml = juce::XmlDocument::parse (presetFile (name));
        if (xml == nullptr)
            return -1.0f;
        for (auto* param : xml->getChildWithTagNameIterator ("PARAM"))
            if (param->getStringAttribute ("id") == "amount")
                return (float) param->getDoubleAttribute ("value");
        return -1.0f;
    }
};

/** The row height of the bar's menus for the bar's current height: round (0.33 H). */
inline int menuRowHeight (const MenuBar& bar)
{
    return (int) std::lround (0.33f * (float) bar.getHeight());
}

/** The preset button's text for a name: the name and the arrow suffix. */
inline juce::String withArrow (const juce::String& text)
{
    return text + "  " + juce::String::charToString ((juce::juce_wchar) 0x25be);
}
} // namespace orvane::test
