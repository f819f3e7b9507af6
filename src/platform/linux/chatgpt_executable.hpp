#pragma once
// How the Linux stand-in tells ChatGPT's processes: by the executable found
// as "ChatGPT" on PATH, never by a process's name, which any program can
// take. A script counts through the interpreter its first line names.
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <vector>

#include "platform/linux/proc_processes.hpp"

namespace qs::platform {

struct ChatGptExecutable {
  std::filesystem::path path;  // every link resolved
  // For a script ("#!"), the program that runs it, resolved; its processes
  // show this as their executable and the script as their first argument.
  std::optional<std::filesystem::path> interpreter;
};

// The ChatGPT on PATH, resolved; nullopt when there is none.
std::optional<ChatGptExecutable> installed_chatgpt();

// The interpreter a script's first line names ("#!/bin/sh", "#!/usr/bin/env node"), resolved.
std::optional<std::filesystem::path> script_interpreter(const std::filesystem::path& script);

// The file a process runs, also after it was replaced on disk while the
// process runs (an update): then the path it had. nullopt when unreadable.
std::optional<std::filesystem::path> running_executable(pid_t pid);

// Whether the process runs that executable: its own executable file is it,
// or it is the interpreter running it as its script. False when unreadable.
bool runs_chatgpt(pid_t pid, const ChatGptExecutable& chatgpt);

// The processes in the list (zombies left out) that run it.
std::vector<pid_t> chatgpt_processes(const std::vector<ProcessEntry>& processes, const ChatGptExecutable& chatgpt);

}  // namespace qs::platform
