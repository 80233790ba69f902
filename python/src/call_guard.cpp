#include "call_guard.h"

#include <pythread.h>
#include <unistd.h>

#include <atomic>

namespace norvane::python {

namespace {

std::atomic<bool> exiting{false};
unsigned long main_thread_ident = 0;

constexpr auto interval = std::chrono::milliseconds(20);

// Unwinds a call's work when the interpreter exits under it.
struct InterpreterExiting {};

[[noreturn]] void wait_for_the_end() {
    for (;;) ::pause();
}

void take_gil_back(PyThreadState *state) {
    if (exiting.load()) wait_for_the_end();
    PyEval_RestoreThread(state);
}

} // namespace

void install_call_guard(py::module_ &m) {
    main_thread_ident = py::module_::import("threading").attr("main_thread")().attr("ident").cast<unsigned long>();
    // atexit's hooks run once the non-daemon threads are joined and before
    // the interpreter finalises: only daemon threads can still be in a call.
    py::module_::import("atexit").attr("register")(
        py::cpp_function([] { exiting.store(true); }, py::name("_mark_exit"), py::scope(m)));
}

void without_gil(const std::function<void()> &work) {
    PyThreadState *state = PyEval_SaveThread();
    try {
        work();
    } catch (const InterpreterExiting &) {
        wait_for_the_end();
    } catch (...) {
        take_gil_back(state);
        throw;
    }
    take_gil_back(state);
}

CallWatch::CallWatch()
    : main_thread_(PyThread_get_thread_ident() == main_thread_ident), last_(std::chrono::steady_clock::now()) {}

void CallWatch::check() {
    const auto now = std::chrono::steady_clock::now();
    if (now - last_ < interval) return;
    last_ = now;
    if (exiting.load()) throw InterpreterExiting{};
    if (!main_thread_) return; // Python runs signal handlers on the main thread only
    const py::gil_scoped_acquire gil;
    if (PyErr_CheckSignals() != 0) throw py::error_already_set();
}

} // namespace norvane::python
