// Linked with every object of one library and only the libraries below it: the link
// fails when the library calls into a folder above its own.
int main()
{
    return 0;
}
