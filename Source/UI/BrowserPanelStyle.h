#pragma once

#include "FileBrowserPanel.h"
#include "PillButtonLookAndFeel.h"
#include "SearchLookAndFeel.h"
#include "SmallButtonLookAndFeel.h"
#include "TableHeaderLookAndFeel.h"
#include "TagLookAndFeel.h"
#include "ThemeManager.h"

// How the main window dresses the browser panel: the shared look of each control, the
// category and tag chips, the search box's font and the chips' tooltips (attach, once),
// and the colours a theme gives the controls (applyColours, at every theme change).
// The looks belong to the caller and must outlive the panel's use of them.
// Message thread only.
struct BrowserPanelStyle
{
    struct Looks
    {
        TagLookAndFeel& tags;
        SmallButtonLookAndFeel& small;
        SearchLookAndFeel& search;
        PillButtonLookAndFeel& pill;
        TableHeaderLookAndFeel& header;
    };

    static void attach (FileBrowserPanel&, const Looks&);
    static void applyColours (FileBrowserPanel&, const ThemeManager::Palette&);
};
