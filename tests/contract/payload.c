/* A small program for the signature tests to sign, tamper with and check. */
int main(void)
{
    return 0;
}
