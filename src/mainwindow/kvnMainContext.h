#pragma once

class IMainWindowServices;
class QStackedWidget;
class TfmMain;
class TkvnCombinedView;
class TMainContactMerge;
class TMainEvents;
class TMainFileCommands;
class TMainFrame;
class TMainHelp;
class TMainItemCommands;
class TMainListCommands;
class TMainResults;
class TMainScan;
class TMainSelection;
class TMainSetup;
class TMainUndo;
class TResultTableView;

// The result views: the stack that shows one of them (or the empty page), the table and the group
// view.
struct TMainResultViews
{
    QStackedWidget& stack;
    TResultTableView& table;
    TkvnCombinedView& groups;
};

// What a part of the main window is given to reach the others: the window, its frame, the result
// views, the events and the other parts. It holds references only; the window owns all of them
// and outlives its parts. A part that needs only other parts reaches them here, without the
// window's header.
struct TMainContext
{
    TfmMain& window;
    // The same window as the engine and the other windows know it.
    IMainWindowServices& services;
    TMainFrame& frame;
    TMainResultViews views;
    TMainEvents& events;
    TMainHelp& help;
    TMainSetup& setup;
    TMainScan& scan;
    TMainListCommands& listCommands;
    TMainUndo& undo;
    TMainSelection& selection;
    TMainFileCommands& fileCommands;
    TMainContactMerge& contactMerge;
    TMainResults& results;
    TMainItemCommands& itemCommands;
};
