/*
 * Runs transfers on one thread that drives a libcurl multi handle, while callers block on a
 * condition variable. run_job() queues a Job from its own stack and wakes the thread, whose loop
 * admits new jobs, drops abandoned ones, lets libcurl work, collects results and sleeps in the
 * poll. mutex_ guards the job list, the job flags and quit_. A Job must stay in the list until it
 * is done, because the thread keeps pointers to it between locks.
 */
#include "tray/src/http/stoppable_http.hpp"

#include <algorithm>

#include "common/thread_name.hpp"
#include "tray/src/http/curl_setup.hpp"
#include "tray/src/http/easy_request.hpp"

namespace tandor::tray {

Result<std::unique_ptr<StoppableHttp>> StoppableHttp::build(const char* thread_name) {
  init_curl_once();
  std::unique_ptr<StoppableHttp> http(new StoppableHttp());
  http->multi_ = curl_multi_init();
  if (!http->multi_) return fail("could not create the presence HTTP runtime");
  try {
    // Started only after multi_ is set, since run() uses it at once. The name is captured as a
    // pointer, so its text must still exist when the new thread reads it.
    http->thread_ = std::thread([raw = http.get(), thread_name] { raw->run(thread_name); });
  } catch (const std::system_error& e) {
    curl_multi_cleanup(http->multi_);
    http->multi_ = nullptr;
    return fail(Error("could not start the presence HTTP thread").caused_by(Error(e.what())));
  }
  return http;
}

StoppableHttp::~StoppableHttp() {
  {
    std::lock_guard lock(mutex_);
    quit_ = true;
  }
  // Cuts short a poll that could otherwise last a second. The join must come before the cleanup
  // because the thread still uses the multi handle.
  if (multi_) curl_multi_wakeup(multi_);
  if (thread_.joinable()) thread_.join();
  if (multi_) curl_multi_cleanup(multi_);
}

void StoppableHttp::run(const char* thread_name) {
  // Threads started from here (libcurl's name lookups) inherit the name.
  set_current_thread_name(thread_name);
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      if (quit_) break;
    }
    admit_and_abandon();
    int running = 0;
    curl_multi_perform(multi_, &running);
    collect_finished();
    // A wakeup sent before the poll begins is remembered and ends it at once, so a job queued
    // since admit_and_abandon() does not wait out the second.
    curl_multi_poll(multi_, nullptr, 0, 1000, nullptr);
  }
  // Jobs still open at shutdown are ended as aborted, or their callers would wait forever in
  // run_job().
  std::vector<Job*> left;
  {
    std::lock_guard lock(mutex_);
    for (Job* job : jobs_) {
      if (job->done || job->claimed) continue;
      job->claimed = true;
      left.push_back(job);
    }
  }
  for (Job* job : left) {
    if (job->added) curl_multi_remove_handle(multi_, job->easy);
  }
  std::lock_guard lock(mutex_);
  for (Job* job : left) finish(*job, CURLE_ABORTED_BY_CALLBACK);
  changed_.notify_all();
}

void StoppableHttp::admit_and_abandon() {
  // Handles are added and removed outside the lock: a poll that is being stopped waits on it.
  std::vector<Job*> admit;
  std::vector<Job*> abandon;
  {
    std::lock_guard lock(mutex_);
    for (Job* job : jobs_) {
      if (job->done || job->claimed) continue;
      if (job->abandon) {
        job->claimed = true;
        abandon.push_back(job);
      } else if (!job->added) {
        job->added = true;
        admit.push_back(job);
      }
    }
  }
  std::vector<Job*> failed;
  for (Job* job : abandon) curl_multi_remove_handle(multi_, job->easy);
  for (Job* job : admit) {
    if (curl_multi_add_handle(multi_, job->easy) != CURLM_OK) failed.push_back(job);
  }
  if (abandon.empty() && failed.empty()) return;
  std::lock_guard lock(mutex_);
  for (Job* job : abandon) finish(*job, CURLE_ABORTED_BY_CALLBACK);
  for (Job* job : failed) {
    job->added = false;
    finish(*job, CURLE_FAILED_INIT);
  }
  changed_.notify_all();
}

void StoppableHttp::finish(Job& job, CURLcode code) {
  job.done = true;
  job.code = code;
}

void StoppableHttp::collect_finished() {
  int left = 0;
  while (CURLMsg* message = curl_multi_info_read(multi_, &left)) {
    if (message->msg != CURLMSG_DONE) continue;
    CURL* easy = message->easy_handle;
    const CURLcode result = message->data.result;
    // Removing the handle invalidates `message`, hence the copies above. It must also happen
    // before the job is marked done, because the caller then frees the handle.
    curl_multi_remove_handle(multi_, easy);
    std::lock_guard lock(mutex_);
    for (Job* job : jobs_) {
      if (job->easy == easy && !job->done) finish(*job, result);
    }
    changed_.notify_all();
  }
}

std::optional<HttpOutcome> StoppableHttp::perform(const HttpRequest& request, const WakeReceiver& stop) {
  auto easy = EasyRequest::open(request);
  if (!easy) return std::unexpected(easy.error());
  const auto code = run_job((*easy)->handle(), stop);
  if (!code) return std::nullopt;
  connections_ += (*easy)->new_connections();
  return (*easy)->finish(*code);
}

std::optional<CURLcode> StoppableHttp::run_job(CURL* easy, const WakeReceiver& stop) {
  Job job{.easy = easy};
  {
    std::lock_guard lock(mutex_);
    jobs_.push_back(&job);
  }
  curl_multi_wakeup(multi_);
  stop.set_on_fire([this] {
    { std::lock_guard lock(mutex_); }
    changed_.notify_all();
  });
  bool stopped = false;
  {
    std::unique_lock lock(mutex_);
    // If the job is done and the stop has fired as well, the finished result wins.
    changed_.wait(lock, [&] { return job.done || stop.fired(); });
    if (!job.done) {
      stopped = true;
      job.abandon = true;
      curl_multi_wakeup(multi_);
      // Even a stopped caller waits here: `job` and the easy handle die on return, so the thread
      // must have let go of both.
      changed_.wait(lock, [&] { return job.done; });
    }
    jobs_.erase(std::find(jobs_.begin(), jobs_.end(), &job));
  }
  stop.set_on_fire(nullptr);
  if (stopped) return std::nullopt;
  return job.code;
}

}  // namespace tandor::tray
