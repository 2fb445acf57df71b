// quorvane-update-test-server: serves a folder on 127.0.0.1 for update
// tests and self-checks, and stops by itself.
//
//   quorvane-update-test-server --root FOLDER [--port N] [--lifetime SECONDS]
//       [--status PATH=CODE]... [--redirect PATH=URL]... [--extra PATH=BYTES]...
//       [--count-file FILE]
//
// Prints the base URL ("http://127.0.0.1:<port>/") on its first line, then
// serves until the lifetime (default 600 s, at most 3600 s) is over or it is
// interrupted, and prints "requests: N" last. With --count-file the running
// count of requests is written to FILE after every request.
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>

#include "tools/update/test_server.hpp"

namespace {

std::atomic<bool> interrupted{false};

void on_signal(int) { interrupted = true; }

[[noreturn]] void usage(const std::string& problem) {
    std::cerr << "quorvane-update-test-server: " << problem << "\n"
              << "usage: quorvane-update-test-server --root FOLDER [--port N] [--lifetime SECONDS]\n"
              << "       [--status PATH=CODE]... [--redirect PATH=URL]... [--extra PATH=BYTES]... [--count-file FILE]\n";
    std::exit(2);
}

std::pair<std::string, std::string> split_rule(const std::string& text) {
    const auto eq = text.find('=');
    if (eq == std::string::npos || eq == 0 || text[0] != '/') usage("a rule is PATH=VALUE with PATH starting with /");
    return {text.substr(0, eq), text.substr(eq + 1)};
}

unsigned long long number(const std::string& text, unsigned long long max) {
    try {
        std::size_t used = 0;
        const unsigned long long value = std::stoull(text, &used);
        if (used != text.size() || value > max) usage("not a number in range: " + text);
        return value;
    } catch (const std::exception&) {
        usage("not a number: " + text);
    }
}

}  // namespace

int main(int argc, char** argv) {
    quorvane_tools::ServerOptions options;
    options.lifetime = std::chrono::seconds(600);
    std::string count_file;
    bool have_root = false;
    for (int i = 1; i < argc; ++i) {
        const std::string flag = argv[i];
        if (i + 1 >= argc) usage("missing value after " + flag);
        const std::string value = argv[++i];
        if (flag == "--root") {
            options.root = value;
            have_root = true;
        } else if (flag == "--port") {
            options.port = static_cast<std::uint16_t>(number(value, 65535));
        } else if (flag == "--lifetime") {
            options.lifetime = std::chrono::seconds(number(value, 3600));
        } else if (flag == "--status") {
            const auto [path, code] = split_rule(value);
            options.rules[path].status = static_cast<int>(number(code, 599));
        } else if (flag == "--redirect") {
            const auto [path, url] = split_rule(value);
            options.rules[path].redirect = url;
        } else if (flag == "--extra") {
            const auto [path, bytes] = split_rule(value);
            options.rules[path].extra_bytes = number(bytes, 1ull << 32);
        } else if (flag == "--count-file") {
            count_file = value;
        } else {
            usage("unknown option " + flag);
        }
    }
    if (!have_root) usage("--root is required");
    std::signal(SIGINT, on_signal);
    std::signal(SIGTERM, on_signal);
    try {
        quorvane_tools::TestServer server(options);
        if (!count_file.empty()) {
            std::ofstream(count_file) << 0 << "\n";
            server.on_request([count_file](std::size_t count) { std::ofstream(count_file) << count << "\n"; });
        }
        std::cout << server.base_url() << std::endl;
        std::thread watcher([&server] {
            while (!interrupted) std::this_thread::sleep_for(std::chrono::milliseconds(100));
            server.stop();
        });
        server.wait();
        interrupted = true;
        watcher.join();
        std::cout << "requests: " << server.requests() << std::endl;
    } catch (const std::exception& e) {
        std::cerr << "quorvane-update-test-server: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
