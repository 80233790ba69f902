// A file that appears under its name only once it is complete: it is
// written under a temporary name in the same directory and renamed on
// commit(). Until then (an error, an interrupted run) nothing is left at the
// final path and the temporary file is removed.
#pragma once

#include <string>

namespace norvane {

class OutputFile {
public:
    // Creates the temporary file; throws InputError when the directory
    // cannot take it.
    explicit OutputFile(std::string path);
    ~OutputFile();
    OutputFile(const OutputFile &) = delete;
    OutputFile &operator=(const OutputFile &) = delete;

    // Where to write until commit().
    const std::string &temporary_path() const { return temporary_; }
    const std::string &path() const { return path_; }

    // Moves the finished file to its name (throws norvane::Error on failure).
    void commit();

private:
    std::string path_;
    std::string temporary_;
    bool committed_ = false;
};

} // namespace norvane
