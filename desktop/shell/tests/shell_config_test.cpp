// The pet page's address, with and without a pet service named by ZUB_API_BASE.

#include "shell_config.h"

#include <gtest/gtest.h>

using zub::pet_page_address;

TEST(ShellConfig, PetPageAddressCarriesAUsableApiBase)
{
    EXPECT_EQ(*pet_page_address(std::nullopt), "index.html?desktop=1&user_id=web-demo-user");
    EXPECT_EQ(*pet_page_address("http://127.0.0.1:41234/api"),
        "index.html?desktop=1&user_id=web-demo-user&api_base=http%3A%2F%2F127.0.0.1%3A41234%2Fapi");
    // The service's own question mark, equals sign and ampersand become %3F, %3D and %26; a bare
    // ampersand would end api_base after x=1 and turn y into a parameter of the page.
    EXPECT_EQ(*pet_page_address("https://pets.example/api?x=1&y=2"),
        "index.html?desktop=1&user_id=web-demo-user&api_base=https%3A%2F%2Fpets.example%2Fapi%3Fx%3D1%26y%3D2");

    for (std::string_view refused : { "ftp://host/api", "javascript:alert(1)", "127.0.0.1:8787/api", "http:///api", "http://a b/api", "http://host/\napi", "" }) {
        SCOPED_TRACE(refused);
        auto address = pet_page_address(refused);
        ASSERT_FALSE(address);
        // The message has to name the variable, so that whoever set it can tell which setting was
        // refused.
        EXPECT_NE(address.error().find("ZUB_API_BASE"), std::string::npos);
    }
}
