// The Contract Management workspace.
import type { ViewProps } from '../../frame/viewTable';
import { PlaceholderView } from '../../ui/PlaceholderView';

export function ContractView(_props: ViewProps) {
  return (
    <PlaceholderView
      icon="Scale"
      title="Contract Management"
      description="Review contracts, follow their risk analysis and keep the contract workspace in one place."
    />
  );
}
