#include "manager.h"

CManager::CManager(ServerContext& app)
    : transfer(std::make_unique<CTftpTransfer>(app)), thread_(&app.parkedThreads) {}

CManager::~CManager() {
    TerminateThread();
    transfer.reset();
}

// The listener wakes it once the transfer's first answer is ready.
bool CManager::InitInstance() { return thread_.Start(transfer.get(), true); }

void CManager::TerminateThread() { thread_.Quit(); }
