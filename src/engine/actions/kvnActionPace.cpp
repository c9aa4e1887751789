/*
 * Keeps one pace for the whole program and a stop that sticks: once the pace answers false, Next
 * refuses without asking it again, until Reset or a new Install clears the stop.
 */
#include "engine/actions/kvnActionPace.h"

namespace {

KvnActionPace::TPace& installedPace()
{
    static KvnActionPace::TPace pace;
    return pace;
}

bool& paceStopped()
{
    static bool stopped = false;
    return stopped;
}

} // namespace

namespace KvnActionPace {

void Install(TPace pace)
{
    installedPace() = std::move(pace);
    paceStopped() = false;
}

bool Next(int done, int total)
{
    if (paceStopped())
        return false;
    if (installedPace() && !installedPace()(done, total))
        paceStopped() = true;
    return !paceStopped();
}

bool Stopped()
{
    return paceStopped();
}

void Reset()
{
    paceStopped() = false;
}

} // namespace KvnActionPace
