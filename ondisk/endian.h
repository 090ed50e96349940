// Little-endian integers as they lie on disk.
//
// Every on-disk structure is built from these types, so a structure can sit
// at any byte offset of a sector buffer (alignment 1) and reads the same on
// any host. They convert implicitly to and from the native integer; pass
// `.get()` where a native value is needed explicitly (printf, templates).
#pragma once

#include <cstdint>
#include <cstring>
#include <type_traits>

// Every on-disk structure is packed: it may sit at any offset of a buffer.
#define HPFS_PACKED __attribute__((packed))

namespace hpfs {

template <typename T>
struct LeInt {
    uint8_t b[sizeof(T)];

    constexpr T get() const noexcept {
        using U = std::make_unsigned_t<T>;
        U v = 0;
        for (unsigned i = 0; i < sizeof(T); ++i) v |= U(b[i]) << (8 * i);
        return static_cast<T>(v);
    }
    constexpr void set(T value) noexcept {
        using U = std::make_unsigned_t<T>;
        U v = static_cast<U>(value);
        for (unsigned i = 0; i < sizeof(T); ++i) b[i] = uint8_t(v >> (8 * i));
    }
    constexpr operator T() const noexcept { return get(); }
    constexpr LeInt& operator=(T value) noexcept { set(value); return *this; }
};

}  // namespace hpfs

using le16 = hpfs::LeInt<uint16_t>;
using le32 = hpfs::LeInt<uint32_t>;
using les32 = hpfs::LeInt<int32_t>;

static_assert(sizeof(le16) == 2 && alignof(le16) == 1);
static_assert(sizeof(le32) == 4 && alignof(le32) == 1);

// Raw accessors for plain byte buffers.
inline uint16_t GetLe16(const void* p) noexcept {
    const uint8_t* b = static_cast<const uint8_t*>(p);
    return uint16_t(b[0] | (b[1] << 8));
}
inline uint32_t GetLe32(const void* p) noexcept {
    const uint8_t* b = static_cast<const uint8_t*>(p);
    return uint32_t(b[0]) | (uint32_t(b[1]) << 8) | (uint32_t(b[2]) << 16) | (uint32_t(b[3]) << 24);
}
inline void PutLe16(void* p, uint16_t v) noexcept {
    uint8_t* b = static_cast<uint8_t*>(p);
    b[0] = uint8_t(v);
    b[1] = uint8_t(v >> 8);
}
inline void PutLe32(void* p, uint32_t v) noexcept {
    uint8_t* b = static_cast<uint8_t*>(p);
    for (int i = 0; i < 4; ++i) b[i] = uint8_t(v >> (8 * i));
}
