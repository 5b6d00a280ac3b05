// Community plugins are installed and removed by the desktop's plugin manager.
import { invokeDesktop, rejectionText } from '../platform/bridge';

export const PLUGIN_FAILURE = 'Could not update plugin.';

// null on success, else the text to show.
export async function manageCommunityPlugin(action: 'add' | 'remove', packageName: string): Promise<string | null> {
  try {
    const answer = await invokeDesktop<{ ok?: unknown; error?: unknown } | null>('manage_community_plugin', { action, packageName });
    if (answer && answer.ok === true) return null;
    return typeof answer?.error === 'string' && answer.error !== '' ? answer.error : PLUGIN_FAILURE;
  } catch (reason) {
    return rejectionText(reason) || PLUGIN_FAILURE;
  }
}
