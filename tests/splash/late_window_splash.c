// A splash library as the runtime's behaves on a busy machine: its window
// thread runs late, and makes the pipe that SplashClose writes its request
// to only once it runs (under the lock that SplashClose takes), then waits
// in poll for that request. A close made before the pipe exists reaches
// nothing, and the thread then waits for good, as the runtime's does.
#include <poll.h>
#include <pthread.h>
#include <stdatomic.h>
#include <unistd.h>

static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
static int control[2] = {-1, -1};
static atomic_int ended_on_close;

static void* window_thread(void* unused) {
  (void)unused;
  usleep(300 * 1000);  // not yet run by a busy machine
  pthread_mutex_lock(&lock);
  if (pipe(control) != 0) control[0] = control[1] = -1;
  pthread_mutex_unlock(&lock);
  if (control[0] < 0) return NULL;
  for (;;) {
    struct pollfd entry = {control[0], POLLIN, 0};
    char code = 0;
    if (poll(&entry, 1, -1) == 1 && read(control[0], &code, 1) == 1 && code == 'Q') break;
  }
  atomic_store(&ended_on_close, 1);
  return NULL;
}

int SplashInit(void) { return 1; }
void SplashSetScaleFactor(float scale) { (void)scale; }
void SplashSetFileJarName(const char* file_name, const char* jar_name) {
  (void)file_name;
  (void)jar_name;
}
int SplashLoadMemory(void* data, int size) {
  (void)data;
  (void)size;
  pthread_t thread;
  if (pthread_create(&thread, NULL, window_thread, NULL) != 0) return 0;
  pthread_detach(thread);
  return 1;
}
void SplashClose(void) {
  pthread_mutex_lock(&lock);
  if (control[1] >= 0) {
    const char quit = 'Q';
    (void)!write(control[1], &quit, 1);
  }
  pthread_mutex_unlock(&lock);
}

// For the test: whether the window thread left its loop on a close.
int late_window_ended_on_close(void) { return atomic_load(&ended_on_close); }
