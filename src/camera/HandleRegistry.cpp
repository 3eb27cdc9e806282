/*
 * Tracks open controllers by address and makes closing wait for calls that are still running.
 * Acquire records the calling thread's id in the entry and returns a Pin, whose Reset takes one id
 * out again through Release. Closing takes two calls in order: Unlist marks the entry as closing,
 * then WaitUnpinned sleeps until its ids are gone and takes the entry out. In between, the entry
 * stays in the list, but Acquire and Contains treat it as unknown. One mutex guards the list, the
 * ids and the closing marks.
 */
#include "camera/HandleRegistry.h"

#include <algorithm>

CHandleRegistry::Pin::Pin(Pin&& other) noexcept
    : m_registry(other.m_registry), m_ctrl(std::move(other.m_ctrl)) {
  other.m_registry = nullptr;
}

CHandleRegistry::Pin& CHandleRegistry::Pin::operator=(Pin&& other) noexcept {
  if (this != &other) {
    Reset();
    m_registry = other.m_registry;
    m_ctrl = std::move(other.m_ctrl);
    other.m_registry = nullptr;
  }
  return *this;
}

void CHandleRegistry::Pin::Reset() {
  // The share goes before the pin count does: the registry still holds one,
  // so the closer that wakes holds the last share and destroys the
  // controller on its own thread, never on this one.
  CameraControl* ctrl = m_ctrl.get();
  m_ctrl.reset();
  if (m_registry && ctrl) m_registry->Release(ctrl);
  m_registry = nullptr;
}

CHandleRegistry::EntryList::iterator CHandleRegistry::Find(void* handle) {
  // Compares addresses without dereferencing the handle, so a stale one can be looked up.
  return std::find_if(m_entries.begin(), m_entries.end(),
                      [handle](const Entry& e) { return HandleOf(e.ctrl.get()) == handle; });
}

CHandleRegistry::EntryList::const_iterator CHandleRegistry::Find(void* handle) const {
  return std::find_if(m_entries.begin(), m_entries.end(),
                      [handle](const Entry& e) { return HandleOf(e.ctrl.get()) == handle; });
}

void CHandleRegistry::Add(std::shared_ptr<CameraControl> ctrl) {
  if (!ctrl) return;
  std::lock_guard<std::mutex> lock(m_lock);
  Entry e;
  e.ctrl = std::move(ctrl);
  m_entries.push_back(std::move(e));
}

CHandleRegistry::Pin CHandleRegistry::Acquire(void* handle) {
  if (!handle) return Pin();
  std::lock_guard<std::mutex> lock(m_lock);
  auto it = Find(handle);
  if (it == m_entries.end() || it->closing) return Pin();
  // One id per pin: a thread that pins twice is listed twice, and dropping one pin leaves the
  // other counted.
  it->pinners.push_back(std::this_thread::get_id());
  return Pin(this, it->ctrl);
}

void CHandleRegistry::Release(CameraControl* ctrl) {
  std::lock_guard<std::mutex> lock(m_lock);
  auto it = Find(HandleOf(ctrl));
  // RemoveAll drops entries that are still pinned; the pin's own share kept the controller alive,
  // and no id is left to take out.
  if (it == m_entries.end()) return;
  auto& p = it->pinners;
  auto mine = std::find(p.begin(), p.end(), std::this_thread::get_id());
  // A pin moved to another thread is released there: drop any entry then.
  if (mine == p.end()) mine = p.begin();
  if (mine != p.end()) p.erase(mine);
  // Waiters for different handles share this condition variable, so all are woken and each checks
  // its own entry.
  if (p.empty() && it->closing) m_unpinned.notify_all();
}

bool CHandleRegistry::Contains(void* handle) const {
  std::lock_guard<std::mutex> lock(m_lock);
  auto it = Find(handle);
  return it != m_entries.end() && !it->closing;
}

size_t CHandleRegistry::Size() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return static_cast<size_t>(std::count_if(m_entries.begin(), m_entries.end(),
                                           [](const Entry& e) { return !e.closing; }));
}

std::vector<void*> CHandleRegistry::Handles() const {
  std::lock_guard<std::mutex> lock(m_lock);
  std::vector<void*> out;
  for (const auto& e : m_entries)
    if (!e.closing) out.push_back(HandleOf(e.ctrl.get()));
  return out;
}

CHandleRegistry::UnlistResult CHandleRegistry::Unlist(void* handle) {
  std::lock_guard<std::mutex> lock(m_lock);
  auto it = Find(handle);
  if (!handle || it == m_entries.end() || it->closing) return UnlistResult::kUnknown;
  const auto& p = it->pinners;
  if (std::find(p.begin(), p.end(), std::this_thread::get_id()) != p.end())
    return UnlistResult::kPinnedByCaller;
  it->closing = true;
  return UnlistResult::kUnlisted;
}

std::shared_ptr<CameraControl> CHandleRegistry::WaitUnpinned(void* handle) {
  std::unique_lock<std::mutex> lock(m_lock);
  auto it = Find(handle);
  if (it == m_entries.end() || !it->closing) return nullptr;
  // Entries of a std::list stay put while others come and go.
  m_unpinned.wait(lock, [&] { return it->pinners.empty(); });
  // Moved out first, so that erasing the entry does not destroy the controller under m_lock; that
  // is left to the caller.
  std::shared_ptr<CameraControl> last = std::move(it->ctrl);
  m_entries.erase(it);
  return last;
}

void CHandleRegistry::RemoveAll(std::vector<std::shared_ptr<CameraControl>>& out) {
  std::lock_guard<std::mutex> lock(m_lock);
  for (auto it = m_entries.rbegin(); it != m_entries.rend(); ++it)
    if (!it->closing) out.push_back(it->ctrl);
  // Closing entries stay, because a thread in WaitUnpinned may hold an iterator to its entry and
  // erases it itself.
  m_entries.remove_if([](const Entry& e) { return !e.closing; });
}
