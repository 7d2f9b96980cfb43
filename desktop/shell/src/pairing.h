#pragma once
// Which pet service and user the pet follows. By default the built-in address (or
// ZUB_API_BASE) and "web-demo-user"; a pairing link from the site,
// zubpet://pair?api=<http(s) API base>&user=<visitor key>, changes both for good: the pair
// is kept in a small settings file beside the state file until --unpair removes it.
// The running pet takes links from second launches (single_instance.h) and tells its page,
// which asks through the `pet_service` command.

#include "result.h"
#include "shell_config.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zub {

// Whether a command-line argument is meant as a link of the program's scheme.
bool is_pair_link(std::string_view argument);

// The service and user a pairing link names; the reason when the link is refused (not a
// pairing link, an address that is not http(s), or a malformed visitor key).
Expected<PetService> parse_pair_link(std::string_view link);

// Letters, digits, '-' and '_', 22 to 64 of them: what the site makes from 128 random bits.
bool is_visitor_key(std::string_view key);

std::filesystem::path pairing_path();

// The kept pairing; none without a file, and none (reported on standard error) for a file
// that cannot be read or holds something unusable.
std::optional<PetService> load_pairing();
Status save_pairing(PetService const&);
Status remove_pairing();

// ---- The running pet ----

enum class PairingOutcome { Paired, Refused, Unpaired };

// The service the pet follows from its start on.
void follow_pet_service(PetService);

// Takes a pairing link: kept and followed from now on, or refused and nothing changes.
Expected<PetService> take_pair_link(std::string_view link);

// The built-in address, or ZUB_API_BASE when usable, with "web-demo-user".
PetService default_pet_service();

// Back to the default service and user; the kept pairing is removed.
Status take_unpair();

// The `pet_service` command's answer: {api_base, user_id, paired, event} where event is
// null or {serial, outcome}, the last pairing event, for the page to speak of once.
std::string pet_service_answer();

}
