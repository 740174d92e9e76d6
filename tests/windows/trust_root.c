/* trust_root CERT.der
 *
 * Adds a certificate to the local machine's trusted root store of the Windows
 * (Wine) system it runs on, the way an administrator trusts a test CA. Exit
 * code 0 when the certificate is in the store afterwards. */
#include <windows.h>
#include <wincrypt.h>
#include <stdio.h>
#include <stdlib.h>

int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: trust_root CERT.der\n");
        return 2;
    }
    FILE *file = fopen(argv[1], "rb");
    if (!file) {
        fprintf(stderr, "trust_root: cannot open %s\n", argv[1]);
        return 1;
    }
    static BYTE der[65536];
    const size_t size = fread(der, 1, sizeof der, file);
    fclose(file);
    if (size == 0 || size == sizeof der) {
        fprintf(stderr, "trust_root: %s is empty or too large\n", argv[1]);
        return 1;
    }
    HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_SYSTEM_A, 0, 0,
                                     CERT_SYSTEM_STORE_LOCAL_MACHINE, "ROOT");
    if (!store) {
        fprintf(stderr, "trust_root: cannot open the ROOT store (error %lu)\n", GetLastError());
        return 1;
    }
    const BOOL added = CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, der, (DWORD)size,
                                                        CERT_STORE_ADD_REPLACE_EXISTING, NULL);
    if (!added)
        fprintf(stderr, "trust_root: the certificate was not added (error %lu)\n", GetLastError());
    CertCloseStore(store, 0);
    return added ? 0 : 1;
}
