// Changing the client password: the checks before sending and what the answer means. The service
// signs the client out when it changed the password; any other successful answer leaves the
// outcome open and is never reported as success, and so does a lost answer or a failure after the
// service may have acted: the password may have changed, and a retry with the old one would fail.
import { mayHaveActed, ProductRequestError } from '../../api/errors';

export type PasswordOutcome =
  | { kind: 'changed' }
  | { kind: 'unconfirmed'; message: string }
  | { kind: 'account-changed'; message: string }
  | { kind: 'failed'; message: string };

export const UNCONFIRMED_MESSAGE = 'Password change outcome is unconfirmed.';
export const ACCOUNT_CHANGED_MESSAGE = 'The signed-in account changed.';
export const PASSWORD_FAILED_MESSAGE = 'Could not change the password.';

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

// The first problem with the typed passwords, or null.
export function passwordProblem(current: string, next: string): string | null {
  if (current === '') return 'Enter your current password.';
  if (next.length < 10) return 'The new password must have at least 10 characters.';
  if (next === current) return 'The new password must differ from the current one.';
  return null;
}

// `status` 0: the answer never came.
export function passwordOutcome(status: number, body: unknown): PasswordOutcome {
  const record = isRecord(body) ? body : {};
  if (status >= 200 && status < 300) {
    const signedOut = record.ok === true && record.signed_in === false && record.account === null && record.local_user_id === null;
    return signedOut ? { kind: 'changed' } : { kind: 'unconfirmed', message: UNCONFIRMED_MESSAGE };
  }
  if (status === 409 && record.code === 'KELVANTO_PRODUCT_API_FAILURE') return { kind: 'account-changed', message: ACCOUNT_CHANGED_MESSAGE };
  // (a conflict here is the service's check before it changes anything, so it stays a refusal)
  if (status !== 409 && mayHaveActed(new ProductRequestError({ status, message: '' }))) return { kind: 'unconfirmed', message: UNCONFIRMED_MESSAGE };
  // A refusal (a wrong current password, a weak new one) changed nothing: its reason is shown.
  const error = typeof record.error === 'string' && record.error !== '' ? record.error : PASSWORD_FAILED_MESSAGE;
  return { kind: 'failed', message: error };
}
