// An object of a C library (liblttng-ctl, libbabeltrace2) owned by one
// std::unique_ptr and released by that library's own call when it goes:
//
//     cli::CObject<lttng_handle, lttng_destroy_handle> handle(lttng_create_handle(...));
#pragma once

#include <memory>

namespace cli {

template <auto Release> struct ReleasedBy {
    template <typename T> void operator()(T *object) const { Release(object); }
};

template <typename T, auto Release> using CObject = std::unique_ptr<T, ReleasedBy<Release>>;

} // namespace cli
