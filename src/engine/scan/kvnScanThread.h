#pragma once

#include <QThread>

class TScanEngine;

// The worker of one scan: runs TScanEngine::Start. No exception leaves it: a failure is logged
// and the scan ends with what it had.
class TScanThread : public QThread
{
public:
    explicit TScanThread(TScanEngine& engine) : m_engine(engine) {}

protected:
    void run() override;

private:
    TScanEngine& m_engine;
};
