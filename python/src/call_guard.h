// How a call behaves as a guest of the interpreter while it works with the
// GIL released.
//
// Taking the GIL back may end the thread: a daemon thread that asks for it
// while the interpreter finalises is stopped by pthread_exit, which unwinds
// the thread's stack. A noexcept frame in that stack (the destructor of
// pybind11's gil_scoped_release is one) turns the unwinding into
// std::terminate, so the GIL is taken back here, by a plain function. A
// call that ends after the interpreter has begun to exit does not take it
// back at all: the thread waits for the process to end, touching nothing
// the interpreter or the static destructors are tearing down.
//
// A long call on the main thread looks for signals every few milliseconds
// (the GIL taken for a moment), so that Ctrl-C raises KeyboardInterrupt in
// it as in Python code, and the call's own objects are unwound on the way.
#pragma once

#include <pybind11/pybind11.h>

#include <chrono>
#include <functional>

namespace norvane::python {

namespace py = pybind11;

// Called when the extension is imported (GIL held): remembers the main
// thread and registers the hook that marks the interpreter's exit.
void install_call_guard(py::module_ &m);

// Runs `work` with the GIL released and takes it back on every way out.
void without_gil(const std::function<void()> &work);

// Looks for signals (on the main thread) and for the interpreter's exit
// while a call works without the GIL. Made with the GIL held.
class CallWatch {
public:
    CallWatch();
    // Throws py::error_already_set when a Python signal handler raised,
    // or an exception that ends the call when the interpreter exits.
    // Cheap: reads the clock, and acts at most every few milliseconds.
    void check();
    std::function<void()> as_function() {
        return [this] { check(); };
    }

private:
    bool main_thread_;
    std::chrono::steady_clock::time_point last_;
};

} // namespace norvane::python
