// Words that several threads of the service share without a lock.
//
// The service's records are plain structures (they are copied whole into the status snapshot and
// filled by the configuration library), yet single fields of them are written by one thread and
// read by others: a stop request clears `profiles.shutdownMode` on the dispatcher thread while the
// polling thread reads it. Such fields are accessed through these two helpers, which make each
// access atomic without changing the record's layout. Relaxed order is enough: every such word is an
// independent flag or value.
#pragma once

#include <atomic>

template <class T>
inline T shared_load(T& word) {
  return std::atomic_ref<T>(word).load(std::memory_order_relaxed);
}

template <class T, class V>
inline void shared_store(T& word, V value) {
  std::atomic_ref<T>(word).store(static_cast<T>(value), std::memory_order_relaxed);
}

// Whole records that other threads read field by field (or copy whole, as the status snapshot
// does) are cleared and copied in 16-bit words, each access atomic, so a copy may mix two updates
// but never races. `size` is even and the record 2-byte aligned.
#include <cstddef>
#include <cstdint>

inline void shared_clear_words(void* record, size_t size) {
  auto* w = static_cast<uint16_t*>(record);
  for (size_t i = 0; i < size / 2; ++i) shared_store(w[i], 0);
}

inline void shared_copy_words(void* dst, const void* record, size_t size) {
  auto* out = static_cast<uint16_t*>(dst);
  auto* in = static_cast<uint16_t*>(const_cast<void*>(record));
  for (size_t i = 0; i < size / 2; ++i) out[i] = shared_load(in[i]);
}

// Writes text into a text field of a shared record character by character (each store atomic),
// padding the rest of the field with zeros. A reader copying at the same time may see a mix of the
// old and new text, never a race.
inline void shared_copy_text(char* dst, size_t size, const char* text) {
  size_t i = 0;
  for (; i + 1 < size && text[i] != '\0'; ++i) shared_store(dst[i], text[i]);
  for (; i < size; ++i) shared_store(dst[i], '\0');
}

// A copy of a text field that another thread writes with shared_copy_text.
#include <string>
template <size_t N>
inline std::string shared_text(char (&field)[N]) {
  std::string out;
  for (size_t i = 0; i < N; ++i) {
    char c = shared_load(field[i]);
    if (c == '\0') break;
    out += c;
  }
  return out;
}
