"""The Python client's watch gets events while its watch is open (it sends
watch=True), and orphan_dependents=True orphans a job's pod."""
import threading
import time

from kubernetes import client, watch

from common import check, connect, eventually

api = connect()
core = client.CoreV1Api(api)
batch = client.BatchV1Api(api)

seen = []
started = threading.Event()


def follow():
    w = watch.Watch()
    started.set()
    for event in w.stream(core.list_namespaced_config_map, "default", timeout_seconds=60):
        seen.append((event["type"], event["object"].metadata.name))
        if event["object"].metadata.name == "py-cm":
            w.stop()


t = threading.Thread(target=follow, daemon=True)
t.start()
started.wait()
time.sleep(0.5)
core.create_namespaced_config_map("default", client.V1ConfigMap(metadata=client.V1ObjectMeta(name="py-cm"), data={"a": "b"}))
check(eventually(lambda: ("ADDED", "py-cm") in seen, limit=10), "no ADDED event while the watch was open: %r" % seen)

job = batch.create_namespaced_job("default", {
    "apiVersion": "batch/v1", "kind": "Job", "metadata": {"name": "py-owner"},
    "spec": {"template": {"spec": {"restartPolicy": "Never", "containers": [{"name": "main", "image": "busybox"}]}}}})
core.create_namespaced_pod("default", {
    "apiVersion": "v1", "kind": "Pod",
    "metadata": {"name": "py-dependent", "ownerReferences": [
        {"apiVersion": "batch/v1", "kind": "Job", "name": "py-owner", "uid": job.metadata.uid}]},
    "spec": {"containers": [{"name": "main", "image": "busybox"}]}})
batch.delete_namespaced_job("py-owner", "default", orphan_dependents=True)
pod = core.read_namespaced_pod("py-dependent", "default")
check(not pod.metadata.owner_references, "the pod kept its owner: %r" % pod.metadata.owner_references)
print("ok")
