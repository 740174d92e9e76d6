#include "support.h"

#include <gtest/gtest.h>

#include <sstream>

// The runner signs a small program at test time (Authenticode with
// osslsigncode for Windows, the Linux stand-in's appended signature
// otherwise) with certificates it makes with openssl:
//   test root -> intermediate -> maker       (the maker's code-signing certificate)
//   test root -> other publisher
//   stranger root (trusted nowhere) -> stranger
// and passes the folder (ZORV_CONTRACT_SIGNED_DIR), the maker's thumbprint
// (ZORV_SIGNER_THUMBPRINT, as the installer gets it) and the thumbprints of
// maker, intermediate and root (ZORV_CONTRACT_CHAIN_THUMBPRINTS).
//
// Trust: the Linux stand-in trusts the test root through ZORV_TRUST_BUNDLE.
// Wine trusts every root, the test root and the stranger's alike, where
// Windows itself would answer Untrusted for both (no store of the machine
// holds them). So under Wine the pin on the signer chain is all that tells
// the maker from another publisher, which is what these cases check.

using platform::SignatureStatus;

namespace platform {

void PrintTo(SignatureStatus status, std::ostream *out)
{
    static const char *const names[] = {"Verified", "NotSigned", "BadSignature", "Untrusted", "Unreadable"};
    *out << names[static_cast<int>(status)];
}

} // namespace platform

namespace {

struct Case
{
    const char *name;
    const char *file;
    SignatureStatus status;    // Linux
    SignatureStatus underWine; // Windows itself would say Untrusted where Wine says Verified
    bool makersFile;           // what SystemUtils::verifyInstallerSignature must answer
};

std::ostream &operator<<(std::ostream &out, const Case &c)
{
    return out << c.name;
}

std::string signedDir()
{
    const std::string dir = contract::env("ZORV_CONTRACT_SIGNED_DIR");
    if (dir.empty())
        ADD_FAILURE()
            << "ZORV_CONTRACT_SIGNED_DIR is not set: run the suite through tests/contract/run-contract.sh";
    return dir;
}

std::vector<std::string> split(const std::string &text)
{
    std::vector<std::string> parts;
    std::istringstream in(text);
    for (std::string part; std::getline(in, part, ',');)
        parts.push_back(part);
    return parts;
}

// The pin of SystemUtils::verifyInstallerSignature.
bool pinned(const platform::SignatureFacts &facts, const std::string &expected)
{
    if (facts.status != SignatureStatus::Verified)
        return false;
    for (const std::vector<std::uint8_t> &der : facts.signerChain) {
        if (contract::thumbprint(der) == expected)
            return true;
    }
    return false;
}

class Signatures : public testing::TestWithParam<Case>
{
protected:
    void SetUp() override
    {
        if (platform::pathsHaveDriveLetters() && !contract::runningUnderWine())
            GTEST_SKIP() << "on Windows itself the test root would first have to be trusted by the machine";
    }
};

} // namespace

TEST_P(Signatures, FactsAndPin)
{
    const Case c = GetParam();
    const std::string expected = contract::env("ZORV_SIGNER_THUMBPRINT");
    ASSERT_EQ(expected.size(), 40u) << "ZORV_SIGNER_THUMBPRINT";

    const platform::SignatureFacts facts =
        platform::embeddedSignature(signedDir() + "/" + c.file, contract::env("ZORV_TRUST_BUNDLE"));
    EXPECT_EQ(facts.status, contract::runningUnderWine() ? c.underWine : c.status);
    if (facts.status != SignatureStatus::Verified) {
        EXPECT_TRUE(facts.signerChain.empty());
    }
    EXPECT_EQ(pinned(facts, expected), c.makersFile);
}

INSTANTIATE_TEST_SUITE_P(
    Installers, Signatures,
    testing::Values(
        Case{"Unsigned", "unsigned.exe", SignatureStatus::NotSigned, SignatureStatus::NotSigned, false},
        Case{"Tampered", "tampered.exe", SignatureStatus::BadSignature, SignatureStatus::BadSignature, false},
        Case{"OtherPublisher", "other.exe", SignatureStatus::Verified, SignatureStatus::Verified, false},
        Case{"OtherPublisherCarryingMakersCertificate", "other-carrying-maker.exe", SignatureStatus::Verified,
             SignatureStatus::Verified, false},
        Case{"UntrustedRoot", "stranger.exe", SignatureStatus::Untrusted, SignatureStatus::Verified, false},
        Case{"Missing", "no-such-installer.exe", SignatureStatus::Unreadable, SignatureStatus::Unreadable,
             false},
        Case{"Maker", "maker.exe", SignatureStatus::Verified, SignatureStatus::Verified, true},
        Case{"MakerInNonAsciiFolder", "földer-目录/maker.exe", SignatureStatus::Verified,
             SignatureStatus::Verified, true}),
    [](const testing::TestParamInfo<Case> &info) { return std::string(info.param.name); });

// The signer first, then its chain: a thumbprint pinned on the intermediate
// or the root works too, while nothing else the signature carries counts.
TEST(SignerChain, SignerFirstThenItsChain)
{
    if (platform::pathsHaveDriveLetters() && !contract::runningUnderWine())
        GTEST_SKIP() << "on Windows itself the test root would first have to be trusted by the machine";
    const std::vector<std::string> chain = split(contract::env("ZORV_CONTRACT_CHAIN_THUMBPRINTS"));
    ASSERT_EQ(chain.size(), 3u) << "ZORV_CONTRACT_CHAIN_THUMBPRINTS";

    const platform::SignatureFacts maker =
        platform::embeddedSignature(signedDir() + "/maker.exe", contract::env("ZORV_TRUST_BUNDLE"));
    ASSERT_EQ(maker.status, SignatureStatus::Verified);
    std::vector<std::string> got;
    for (const auto &der : maker.signerChain)
        got.push_back(contract::thumbprint(der));
    EXPECT_EQ(got, chain);

    const platform::SignatureFacts carrying = platform::embeddedSignature(
        signedDir() + "/other-carrying-maker.exe", contract::env("ZORV_TRUST_BUNDLE"));
    ASSERT_EQ(carrying.status, SignatureStatus::Verified);
    ASSERT_FALSE(carrying.signerChain.empty());
    EXPECT_NE(contract::thumbprint(carrying.signerChain.front()), chain.front());
}
