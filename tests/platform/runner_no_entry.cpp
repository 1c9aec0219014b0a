// A loadable library without the app entry, for the runner test.
extern "C" __attribute__((visibility("default"))) int kestrel_something_else()
{
    return 0;
}
