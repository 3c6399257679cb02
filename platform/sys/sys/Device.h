#pragma once
// Facts about the machine the program runs on.

#include <string>
#include <string_view>

namespace plat {

// The machine identifier: the environment variable ZELVO_MACHINE when set
// and not empty, otherwise the machine field of uname (e.g. "x86_64").
std::string machineIdentifier();

// The platform's system version, as the program's code compares it: the
// environment variable ZELVO_SYSTEM_VERSION when set and not empty,
// otherwise "7.0", the level whose services these layers provide.
std::string systemVersion();

// The system this program really runs on, for diagnostics (crash reports):
// the distribution's name and release from /etc/os-release (else
// /usr/lib/os-release) and the kernel's release from uname, e.g.
// "Debian GNU/Linux 12 (bookworm), Linux 6.1.0-18-amd64". Either part is
// left out when it cannot be read. Not the version above, which stands for
// the platform level the program's code compares against.
std::string operatingSystemRelease();
// The distribution's name and release from the text of an os-release file:
// PRETTY_NAME, else NAME and VERSION (or VERSION_ID); empty without them.
std::string distributionRelease(std::string_view osReleaseText);

// The machine's name as other machines on the network see it (the host
// name), empty when unknown.
std::string deviceName();

// An identifier that every program of one vendor (e.g. "com.zelvo") gets
// alike on this machine, and programs of other vendors do not: a UUID text
// derived from the vendor and the machine's identity (/etc/machine-id). It
// stays the same across runs; empty when the machine has no identity.
std::string vendorIdentifier(std::string_view vendor);

}  // namespace plat
