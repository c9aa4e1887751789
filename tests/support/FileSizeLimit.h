#pragma once

#include <csignal>
#include <sys/resource.h>

namespace kvntest {

// While it lives, the process may write no file beyond `bytes` (RLIMIT_FSIZE): a write that would
// go further fails with EFBIG, as a full disk refuses the last bytes with ENOSPC. The limit holds
// for root too, so a test can make a write fail halfway without a small file system. The signal the
// limit raises is ignored meanwhile, so the write just fails.
class FileSizeLimit
{
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        m_oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        ::getrlimit(RLIMIT_FSIZE, &m_old);
        struct rlimit limited = m_old;
        limited.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limited);
    }
    ~FileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &m_old);
        std::signal(SIGXFSZ, m_oldHandler);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    struct rlimit m_old
    {
    };
    void (*m_oldHandler)(int) = nullptr;
};

} // namespace kvntest
