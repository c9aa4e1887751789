#pragma once

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <QMutex>
#include <QString>

// The dead-track cleaner of the iTunes library: it walks every track of the library file and
// removes the entries of file tracks that have no location, whose file is gone, or whose location an
// earlier track names already (exactly, letter case included). It edits the library only; no file on
// disk is touched. The walk reports through messages that its window shows.

// One report of the walk.
struct TMessageRec
{
    int Progress = -1; // 0..100, or -1 for none
    QString Text;      // empty for none
    bool NewLine = false; // add a line, or replace the last one
};

// The reports between the walk's thread and its window, first in first out. Shared by both, so that
// a window closed early leaves the walk a queue to post into.
class TCleanerMessages
{
public:
    void PostCleanerMessage(int AProgress, const QString& AText, bool ANewLine);
    // False with nothing taken when the queue is empty.
    bool TakeCleanerMessage(TMessageRec& AMessage);

private:
    QMutex fLock;
    std::deque<TMessageRec> fQueue;
};

// The walk. Post receives every report; Stop is polled between tracks.
struct TITunesCleanerRun
{
    QString LibraryFile;
    const std::atomic<bool>* Stop = nullptr;
    std::function<void(int AProgress, const QString& AText, bool ANewLine)> Post;
};
// The number of entries deleted; -1 when the library could not be read.
int RunITunesCleaner(const TITunesCleanerRun& ARun);
