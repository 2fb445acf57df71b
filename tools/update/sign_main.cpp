// quorvane-update-sign: Ed25519 keys and signed update envelopes.
//
//   quorvane-update-sign keygen PRIVATE_KEY_FILE
//       writes a new private key (PKCS#8 PEM, owner-only, never over an
//       existing file) and prints the public key in base64 (44 characters)
//   quorvane-update-sign public PRIVATE_KEY_FILE
//       prints the public key of a private key file in base64
//   quorvane-update-sign sign PRIVATE_KEY_FILE KEY_ID MANIFEST OUTPUT
//       writes OUTPUT (update.json, never over an existing file): the
//       manifest's bytes as they are, signed
#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <iostream>
#include <iterator>
#include <stdexcept>
#include <string>

#include "tools/update/signer.hpp"

namespace {

std::string read_all(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_new(const std::string& path, const std::string& bytes, int mode) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) throw std::runtime_error("cannot create " + path + " (it must not exist yet)");
    const bool ok = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()) && ::fsync(fd) == 0;
    ::close(fd);
    if (!ok) throw std::runtime_error("cannot write " + path);
}

int usage() {
    std::cerr << "usage: quorvane-update-sign keygen PRIVATE_KEY_FILE\n"
              << "       quorvane-update-sign public PRIVATE_KEY_FILE\n"
              << "       quorvane-update-sign sign PRIVATE_KEY_FILE KEY_ID MANIFEST OUTPUT\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace quorvane_tools;
    try {
        const std::string command = argc > 1 ? argv[1] : "";
        if (command == "keygen" && argc == 3) {
            const KeyPair pair = generate_key_pair();
            write_new(argv[2], private_key_pem(pair.private_key), 0600);
            std::cout << base64(pair.public_key) << "\n";
        } else if (command == "public" && argc == 3) {
            std::cout << base64(key_pair_of(private_key_from_pem(read_all(argv[2]))).public_key) << "\n";
        } else if (command == "sign" && argc == 6) {
            const std::string private_key = private_key_from_pem(read_all(argv[2]));
            write_new(argv[5], make_envelope(read_all(argv[4]), argv[3], private_key), 0644);
        } else {
            return usage();
        }
    } catch (const std::exception& e) {
        std::cerr << "quorvane-update-sign: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
