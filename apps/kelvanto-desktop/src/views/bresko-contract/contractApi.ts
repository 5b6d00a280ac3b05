// The contract workspace's requests: the embedded page's address, contract tasks, the lease
// connection's state and test.
import { unlessRefused } from '../../api/errors';
import { productRequest } from '../../api/client';
import { systemOrigin } from './contractRules';

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

export const NO_PAGE_ADDRESS = 'The contract workspace answer has no http:// or https:// address.';

// The contract system's page address; only an http(s) address can be shown in the frame.
export async function getContractPage(signal?: AbortSignal): Promise<string> {
  const body = await productRequest<unknown>('/v1/bresko-contract/page', { method: 'POST', body: {}, signal }).then(unlessRefused);
  if (!isRecord(body) || typeof body.url !== 'string' || systemOrigin(body.url) === null) throw new Error(NO_PAGE_ADDRESS);
  return body.url;
}

export interface ContractTask {
  taskId: string;
  title: string;
}

export const TASK_LIST_UNREADABLE = 'The contract task list could not be read.';

// An answer without its list is a failure, not "no tasks": after a lost creation answer it would
// pass for "nothing was made" and let a retry make the task twice.
export async function getContractTasks(signal?: AbortSignal): Promise<ContractTask[]> {
  const body = await productRequest<unknown>('/v1/bresko-contract/tasks', { signal }).then(unlessRefused);
  if (!isRecord(body) || !Array.isArray(body.tasks)) throw new Error(TASK_LIST_UNREADABLE);
  const list = body.tasks.filter(isRecord);
  return list.filter((t) => typeof t.task_id === 'string' && t.task_id !== '').map((t) => ({ taskId: t.task_id as string, title: typeof t.title === 'string' ? t.title : '' }));
}

// How long a creation is waited for before it is given up and its outcome checked in the list.
export const CREATE_TIME_LIMIT_MS = 60_000;

export async function createContractTask(signal?: AbortSignal): Promise<{ taskId: string; workspace: string; title: string }> {
  const body = await productRequest<unknown>('/v1/bresko-contract/tasks', { method: 'POST', body: {}, signal }).then(unlessRefused);
  const task = isRecord(body) && isRecord(body.task) ? body.task : null;
  if (!task || typeof task.task_id !== 'string' || task.task_id === '') throw new Error('The contract task answer has no task.');
  return {
    taskId: task.task_id,
    workspace: isRecord(body) && typeof body.workspace === 'string' ? body.workspace : '',
    title: typeof task.title === 'string' && task.title !== '' ? task.title : 'Bresko lease approval',
  };
}

export async function leaseConfigured(signal?: AbortSignal): Promise<boolean> {
  const body = await productRequest<unknown>('/v1/connectors/bresko-lease/status', { signal }).then(unlessRefused);
  return isRecord(body) && body.configured === true;
}

export async function testLease(): Promise<{ ok: boolean; error: string }> {
  const body = await productRequest<unknown>('/v1/connectors/bresko-lease/test', { method: 'POST', body: {} });
  return { ok: isRecord(body) && body.ok !== false, error: isRecord(body) && typeof body.error === 'string' ? body.error : '' };
}
