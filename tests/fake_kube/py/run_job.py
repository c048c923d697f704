"""A Job run by the fake cluster, driven as a controller written with the official
Python client would: create, wait for the Complete condition, read the pod's log,
delete with Foreground propagation and wait until the job is gone."""
from kubernetes import client

from common import check, connect, eventually

api = connect()
core = client.CoreV1Api(api)
batch = client.BatchV1Api(api)

batch.create_namespaced_job("default", {
    "apiVersion": "batch/v1", "kind": "Job", "metadata": {"name": "py-job"},
    "spec": {"backoffLimit": 0, "template": {"spec": {"restartPolicy": "Never",
             "containers": [{"name": "main", "image": "ok:1"}]}}}})


def complete():
    job = batch.read_namespaced_job("py-job", "default")
    conds = job.status.conditions or []
    return job if any(c.type == "Complete" and c.status == "True" for c in conds) else None


job = eventually(complete, limit=20)
check(job is not None, "the job did not complete")
check(job.status.succeeded == 1, "succeeded is %r" % job.status.succeeded)
pods = core.list_namespaced_pod("default", label_selector="job-name=py-job").items
check(len(pods) == 1, "pods: %r" % [p.metadata.name for p in pods])
log = core.read_namespaced_pod_log(pods[0].metadata.name, "default")
check(log == "all good\n", "log is %r" % log)

batch.delete_namespaced_job("py-job", "default", propagation_policy="Foreground", grace_period_seconds=1)


def gone():
    try:
        batch.read_namespaced_job("py-job", "default")
        return False
    except client.exceptions.ApiException as e:
        return e.status == 404


check(eventually(gone, limit=20), "the job was not deleted")
check(not core.list_namespaced_pod("default", label_selector="job-name=py-job").items, "its pod is left")
print("ok")
