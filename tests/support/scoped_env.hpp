// Environment variables set or unset for the life of an object, and put back
// as they were afterwards (tests run one at a time in their program).
#pragma once

#include <cstdlib>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quorvane_test {

// Sets `name` to `value`, or unsets it for no value; the destructor restores
// what was there.
class ScopedVariable {
public:
    ScopedVariable(const char* name, const std::optional<std::string>& value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value) {
            ::setenv(name, value->c_str(), 1);
        } else {
            ::unsetenv(name);
        }
    }
    ~ScopedVariable() {
        if (old_) {
            ::setenv(name_.c_str(), old_->c_str(), 1);
        } else {
            ::unsetenv(name_.c_str());
        }
    }
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

private:
    std::string name_;
    std::optional<std::string> old_;
};

// Every proxy variable libcurl and the system's proxy setting read, unset
// for the life of the object.
class NoProxyVariables {
public:
    NoProxyVariables() {
        for (const char* name : {"https_proxy", "HTTPS_PROXY", "http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY",
                                 "no_proxy", "NO_PROXY"}) {
            unset_.push_back(std::make_unique<ScopedVariable>(name, std::nullopt));
        }
    }

private:
    std::vector<std::unique_ptr<ScopedVariable>> unset_;
};

}  // namespace quorvane_test
