"""A Job followed only through watches, as a controller written with the official
Python client follows one: a `list ... watch=True` stream of the job's pods shows
them move through their phases, a watch on the job sees its Complete condition, and
a Foreground deletion keeps the owner, marked with the foregroundDeletion
finalizer, until its dependents are gone (the watch sees the pod's DELETED before
the job's)."""
import threading

from kubernetes import client, watch

from common import check, connect, eventually

api = connect()
core = client.CoreV1Api(api)
batch = client.BatchV1Api(api)

events = []  # (kind, event type, name, phase or None), in arrival order
lock = threading.Lock()


def follow(kind, lister, stop_when):
    w = watch.Watch()
    for event in w.stream(lister, "default", label_selector="app=py-watch", timeout_seconds=60):
        obj = event["object"]
        phase = obj.status.phase if kind == "pods" else None
        with lock:
            events.append((kind, event["type"], obj.metadata.name, phase))
            if stop_when():
                w.stop()


def job_deleted():
    return any(e[0] == "jobs" and e[1] == "DELETED" for e in events)


threads = [threading.Thread(target=follow, args=("pods", core.list_namespaced_pod, job_deleted), daemon=True),
           threading.Thread(target=follow, args=("jobs", batch.list_namespaced_job, job_deleted), daemon=True)]
for t in threads:
    t.start()


def job(name, image):
    return {"apiVersion": "batch/v1", "kind": "Job",
            "metadata": {"name": name, "labels": {"app": "py-watch"}},
            "spec": {"backoffLimit": 0, "template": {
                "metadata": {"labels": {"app": "py-watch"}},
                "spec": {"restartPolicy": "Never", "terminationGracePeriodSeconds": 1,
                         "containers": [{"name": "main", "image": image}]}}}}


def watches_open():
    # The server's own request counts tell when both streams are up.
    stats = api.call_api("/_fake/stats", "GET", auth_settings=["BearerToken"], response_type="object",
                         _return_http_data_only=True)
    requests = stats.get("requests", {})
    return requests.get("watch pods", 0) >= 1 and requests.get("watch jobs", 0) >= 1


check(eventually(watches_open), "the watches did not open")

# 1. Wait for Complete through a watch of the job, as `kubectl wait` does.
batch.create_namespaced_job("default", job("py-watched", "ok:1"))
w = watch.Watch()
completed = None
for event in w.stream(batch.list_namespaced_job, "default", field_selector="metadata.name=py-watched",
                      timeout_seconds=30):
    conds = event["object"].status.conditions or []
    if any(c.type == "Complete" and c.status == "True" for c in conds):
        completed = event["object"]
        w.stop()
check(completed is not None, "no watch event carried the Complete condition")
check(completed.status.succeeded == 1, "succeeded is %r" % completed.status.succeeded)


# 2. The pod stream showed the job's pod pass through its phases, in order.
def phases(name_prefix):
    with lock:
        seen = [e[3] for e in events if e[0] == "pods" and e[2].startswith(name_prefix) and e[3]]
    out = []
    for p in seen:
        if not out or out[-1] != p:
            out.append(p)
    return out


check(eventually(lambda: "Succeeded" in phases("py-watched-")), "pod phases seen: %r" % phases("py-watched-"))
order = phases("py-watched-")
check(all(p in order for p in ("Pending", "Running")) and
      order.index("Pending") < order.index("Running") < order.index("Succeeded"), "phases out of order: %r" % order)

# 3. Foreground deletion of a job whose pod is still running.
batch.create_namespaced_job("default", job("py-held", "hang:1"))
check(eventually(lambda: "Running" in phases("py-held-"), limit=20), "the held job's pod never ran")
batch.delete_namespaced_job("py-held", "default", propagation_policy="Foreground")
held = batch.read_namespaced_job("py-held", "default")
check(held.metadata.deletion_timestamp is not None, "the owner has no deletionTimestamp")
check(held.metadata.finalizers == ["foregroundDeletion"], "finalizers are %r" % held.metadata.finalizers)
check(core.list_namespaced_pod("default", label_selector="job-name=py-held").items, "the pod went at once")

check(eventually(job_deleted, limit=30), "the held job was never deleted")
with lock:
    order = [(e[0], e[2]) for e in events if e[1] == "DELETED"]
pod_gone = [i for i, (kind, name) in enumerate(order) if kind == "pods" and name.startswith("py-held-")]
job_gone = order.index(("jobs", "py-held"))
check(pod_gone and pod_gone[0] < job_gone, "deletions seen in the order %r" % order)
print("ok")
