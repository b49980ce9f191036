#pragma once

class ApplicationDelegate;

// The preferences of VanteloVideo. The application delegate makes the one
// instance while it initialises and keeps it for the whole run; the window
// and its panes are made on first need.
//
// Stored players: the user default "newV3Players" holds an array of player
// settings dictionaries; the preferences always write an array of exactly
// one, the first player's settings.
//
// Threads: main thread only.
class PreferencesWindowController
{
public:
    // The delegate is not owned and outlives this object.
    explicit PreferencesWindowController(ApplicationDelegate &applicationDelegate);
    virtual ~PreferencesWindowController();

    PreferencesWindowController(const PreferencesWindowController &) = delete;
    PreferencesWindowController &operator=(const PreferencesWindowController &) = delete;

    // Replaces "newV3Players" with a new array holding the first player's
    // settings and writes the defaults to disk at once. Nothing without a
    // player: an empty array would make the next start a first start.
    void saveVideoPlayerToUserDefaults();

private:
    ApplicationDelegate &m_applicationDelegate;
};
