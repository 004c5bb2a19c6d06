#!/bin/bash
# One conversion of the input directory by 4 instances, one per shard: array task K
# converts the files whose FNV-1a name hash modulo the number of tasks is K. The input and
# output directories must be on a file system that every node mounts and that supports
# POSIX record locks (NFS with lockd or v4, Lustre, GPFS, CephFS).
#   sbatch deploy/slurm/strandor.sbatch
# Every quarter hour with scrontab: */15 * * * * sbatch /opt/strandor/strandor.sbatch
#SBATCH --job-name=strandor
#SBATCH --array=0-3
#SBATCH --cpus-per-task=2
#SBATCH --mem=1G
#SBATCH --time=00:14:00
#SBATCH --output=strandor-%A_%a.log

# Status 3: another run still converts this shard, nothing was done. A file that cannot be
# converted goes to the quarantine, which must exist on the file system of the input.
exec strandor -c /shared/strandor/strandor.conf -i /shared/pm/input -o /shared/pm/output \
    -t "$SLURM_CPUS_PER_TASK" -s "$SLURM_ARRAY_TASK_ID/$SLURM_ARRAY_TASK_COUNT" -a 60 -e /shared/pm/quarantine
