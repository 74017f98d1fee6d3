# Reads (and with the action Repair, changes) the firewall state that concerns one executable and
# prints it as one line of compact JSON. The engine feeds this text on standard input; every input
# arrives in an environment variable, never inside the text.
$ErrorActionPreference = 'Stop'
Set-StrictMode -Version Latest
[Console]::OutputEncoding = New-Object System.Text.UTF8Encoding($false)

$script:TandorProfileBits = [ordered]@{ Domain = 1; Private = 2; Public = 4 }
$script:TandorReasons = @('missing-arguments', 'unknown-action', 'scan-limit', 'allow-rule-collision',
  'profile-changed', 'policy-changed')
$script:TandorRuleScanLimit = 32

function Write-Facts($Record) {
  [Console]::Out.WriteLine(($Record | ConvertTo-Json -Compress -Depth 6))
}

function Write-FailureAndExit([string]$Reason) {
  Write-Facts ([ordered]@{ schema = 2; error = $Reason })
  exit 1
}

function Import-TandorNetSecurityModule([string]$System32) {
  if ([string]::IsNullOrWhiteSpace($System32)) { throw 'system folder unavailable' }
  # Only the system's own modules: no user-writable folder may shadow the module or its commands.
  $env:PSModulePath = Join-Path $System32 'WindowsPowerShell\v1.0\Modules'
  Import-Module -Name (Join-Path $System32 'WindowsPowerShell\v1.0\Modules\NetSecurity\NetSecurity.psd1') `
    -Force -ErrorAction Stop
}

function New-TandorFirewallPolicy {
  New-Object -ComObject HNetCfg.FwPolicy2
}

function Get-TandorProfileNames([int]$Mask) {
  $names = @()
  foreach ($entry in $script:TandorProfileBits.GetEnumerator()) {
    if (($Mask -band $entry.Value) -ne 0) { $names += $entry.Key }
  }
  , $names
}

function Get-TandorActiveProfiles($Policy) {
  $mask = [int]$Policy.CurrentProfileTypes
  # A repair must never guess which profile it may touch.
  if ($mask -le 0) { throw 'no active profile' }
  if (($mask -band (-bnot 7)) -ne 0) { throw 'unrecognized active profile' }
  $names = Get-TandorProfileNames $mask
  if ($names.Count -eq 0) { throw 'no active profile' }
  , $names
}

function Get-TandorProfileFacts($Policy) {
  $facts = @()
  foreach ($entry in $script:TandorProfileBits.GetEnumerator()) {
    $bit = $entry.Value
    $facts += [ordered]@{
      name = $entry.Key
      enabled = [bool]$Policy.FirewallEnabled($bit)
      blockAllInbound = [bool]$Policy.BlockAllInboundTraffic($bit)
      outboundBlock = ([int]$Policy.DefaultOutboundAction($bit) -eq 0)
    }
  }
  , $facts
}

function Test-TandorRuleWideOpen($Rule) {
  foreach ($name in @('LocalAddresses', 'RemoteAddresses', 'LocalPorts', 'RemotePorts')) {
    if ([string]$Rule.$name -cne '*') { return $false }
  }
  if ([string]$Rule.InterfaceTypes -ne 'All') { return $false }
  if (@($Rule.Interfaces | Where-Object { $null -ne $_ }).Count -ne 0) { return $false }
  foreach ($name in @('serviceName', 'LocalAppPackageId', 'LocalUserOwner', 'LocalUserAuthorizedList',
      'RemoteUserAuthorizedList', 'RemoteMachineAuthorizedList', 'IcmpTypesAndCodes')) {
    if (-not [string]::IsNullOrEmpty([string]$Rule.$name)) { return $false }
  }
  return ([int]$Rule.SecureFlags -eq 0)
}

function Test-TandorRuleRestricted($Rule) {
  # A rule that cannot be read counts as scoped, never as open.
  try { return -not (Test-TandorRuleWideOpen $Rule) } catch { return $true }
}

function ConvertTo-TandorProtocolName([int]$Protocol) {
  switch ($Protocol) {
    6 { return 'TCP' }
    17 { return 'UDP' }
    256 { return 'Any' }
    default { return 'Other' }
  }
}

function Get-TandorAppRuleFacts($Policy, [string]$ExePath) {
  $facts = @()
  $wanted = $ExePath.Trim()
  foreach ($rule in $Policy.Rules) {
    $application = [string]$rule.ApplicationName
    if ([string]::IsNullOrWhiteSpace($application)) { continue }
    if (-not [string]::Equals($application.Trim(), $wanted, [StringComparison]::OrdinalIgnoreCase)) { continue }
    if ([int]$rule.Direction -ne 1) { continue }
    if ($facts.Count -ge $script:TandorRuleScanLimit) { throw 'scan-limit' }
    $facts += [ordered]@{
      program = $application
      enabled = [bool]$rule.Enabled
      action = $(if ([int]$rule.Action -eq 0) { 'Block' } else { 'Allow' })
      protocol = ConvertTo-TandorProtocolName ([int]$rule.Protocol)
      profiles = Get-TandorProfileNames ([int]$rule.Profiles)
      restricted = Test-TandorRuleRestricted $rule
    }
  }
  , $facts
}

function Test-TandorComManagedOrigin($Policy) {
  try { return ([int]$Policy.LocalPolicyModifyState -ne 0) } catch { return $true }
}

function Test-TandorAnyManagedOrigin([string]$ExePath, $ActiveProfiles) {
  try {
    $filters = @(Get-NetFirewallApplicationFilter -Program $ExePath -PolicyStore ActiveStore -ErrorAction Stop)
  } catch {
    if ($_.CategoryInfo.Category -eq 'ObjectNotFound') { return $false }
    throw
  }
  foreach ($filter in $filters) {
    $rules = @($filter | Get-NetFirewallRule -PolicyStore ActiveStore -TracePolicyStore -ErrorAction Stop)
    foreach ($rule in $rules) {
      if ([string]$rule.Direction -ne 'Inbound' -or [string]$rule.Action -ne 'Block') { continue }
      if ([string]$rule.Enabled -ne 'True') { continue }
      $onActive = @(Get-TandorProfileNames ([int]$rule.Profile) | Where-Object { $ActiveProfiles -contains $_ })
      if ($onActive.Count -eq 0) { continue }
      if ([string]$rule.PolicyStoreSourceType -ne 'Local') { return $true }
    }
  }
  return $false
}

function Get-TandorFacts($Policy, [string]$ExePath) {
  $active = Get-TandorActiveProfiles $Policy
  $profiles = Get-TandorProfileFacts $Policy
  $rules = Get-TandorAppRuleFacts $Policy $ExePath
  $managed = Test-TandorComManagedOrigin $Policy
  if (-not $managed) { $managed = Test-TandorAnyManagedOrigin $ExePath $active }
  [ordered]@{ schema = 2; activeProfiles = $active; profiles = $profiles; appRules = $rules; managedOrigin = $managed }
}

# --- Repair ---

function Test-TandorRequesterAlive([string]$RequesterPid) {
  if ([string]::IsNullOrWhiteSpace($RequesterPid)) { return $false }
  $id = 0
  if (-not [int]::TryParse($RequesterPid, [ref]$id) -or $id -le 0) { return $false }
  try { return ($null -ne (Get-Process -Id $id -ErrorAction Stop)) } catch { return $false }
}

function New-TandorRuleName([string]$ExePath, [string]$Transport) {
  $bytes = [Text.Encoding]::UTF8.GetBytes($ExePath.ToLowerInvariant())
  $sha = [Security.Cryptography.SHA256]::Create()
  try { $digest = $sha.ComputeHash($bytes) } finally { $sha.Dispose() }
  $hex = -join ($digest | ForEach-Object { $_.ToString('X2') })
  "TandorMediaInbound-$Transport-$($hex.Substring(0, 16))"
}

function Get-TandorLocalAppRules([string]$ExePath) {
  try {
    $filters = @(Get-NetFirewallApplicationFilter -Program $ExePath -PolicyStore PersistentStore -ErrorAction Stop)
  } catch {
    if ($_.CategoryInfo.Category -eq 'ObjectNotFound') { return , @() }
    throw
  }
  $rules = @()
  foreach ($filter in $filters) {
    $rules += @($filter | Get-NetFirewallRule -PolicyStore PersistentStore -ErrorAction Stop)
  }
  , $rules
}

function Test-TandorAnyScopeValue($Value) {
  if ($null -eq $Value) { return $true }
  foreach ($item in @($Value)) {
    $text = [string]$item
    if ([string]::IsNullOrWhiteSpace($text)) { continue }
    if ($text -eq 'Any' -or $text -eq 'All' -or $text -eq '*') { continue }
    return $false
  }
  return $true
}

function Test-TandorSecurityFilterWideOpen($Filter) {
  if ($null -eq $Filter) { return $true }
  foreach ($name in @('LocalUser', 'RemoteUser', 'RemoteMachine')) {
    if (-not (Test-TandorAnyScopeValue $Filter.$name)) { return $false }
  }
  foreach ($name in @('Authentication', 'Encryption')) {
    $text = [string]$Filter.$name
    if (-not ([string]::IsNullOrWhiteSpace($text) -or $text -eq 'NotRequired')) { return $false }
  }
  $override = $Filter.OverrideBlockRules
  return -not ($override -eq $true -or [string]$override -eq 'True')
}

function Test-TandorCimRuleWholeAppUnrestricted($Rule, [string]$ExePath) {
  if ([string]$Rule.Direction -ne 'Inbound') { return $false }
  if ([string]$Rule.PolicyStoreSourceType -ne 'Local') { return $false }
  $apps = @($Rule | Get-NetFirewallApplicationFilter -PolicyStore PersistentStore -ErrorAction Stop)
  if ($apps.Count -ne 1) { return $false }
  $program = [string]$apps[0].Program
  if ([string]::IsNullOrEmpty($program)) { return $false }
  if (-not [string]::Equals($program, $ExePath, [StringComparison]::OrdinalIgnoreCase)) { return $false }
  if (-not (Test-TandorAnyScopeValue $apps[0].Package)) { return $false }
  if (-not (Test-TandorAnyScopeValue $Rule.LocalUserOwner)) { return $false }
  $ports = $Rule | Get-NetFirewallPortFilter -PolicyStore PersistentStore -ErrorAction Stop
  if (@('TCP', 'UDP', 'Any', '6', '17', '256') -notcontains [string]$ports.Protocol) { return $false }
  if ([string]$ports.LocalPort -ne 'Any' -or [string]$ports.RemotePort -ne 'Any') { return $false }
  $addresses = $Rule | Get-NetFirewallAddressFilter -PolicyStore PersistentStore -ErrorAction Stop
  if ([string]$addresses.LocalAddress -ne 'Any' -or [string]$addresses.RemoteAddress -ne 'Any') { return $false }
  $service = $Rule | Get-NetFirewallServiceFilter -PolicyStore PersistentStore -ErrorAction Stop
  if (-not (Test-TandorAnyScopeValue $service.Service)) { return $false }
  $interfaceType = $Rule | Get-NetFirewallInterfaceTypeFilter -PolicyStore PersistentStore -ErrorAction Stop
  if (-not (Test-TandorAnyScopeValue $interfaceType.InterfaceType)) { return $false }
  $interface = $Rule | Get-NetFirewallInterfaceFilter -PolicyStore PersistentStore -ErrorAction Stop
  if (-not (Test-TandorAnyScopeValue $interface.InterfaceAlias)) { return $false }
  $security = $Rule | Get-NetFirewallSecurityFilter -PolicyStore PersistentStore -ErrorAction Stop
  if (-not (Test-TandorSecurityFilterWideOpen $security)) { return $false }
  return [string]::IsNullOrEmpty([string]$Rule.PackageFamilyName)
}

function Test-TandorCimRuleEligibleForDisable($Rule, [string]$ExePath) {
  if ([string]$Rule.Action -ne 'Block') { return $false }
  if (-not ($Rule.Enabled -eq $true -or [string]$Rule.Enabled -eq 'True')) { return $false }
  return Test-TandorCimRuleWholeAppUnrestricted $Rule $ExePath
}

function Test-TandorProfileSetEqual($Left, $Right) {
  $a = @($Left | Sort-Object -Unique)
  $b = @($Right | Sort-Object -Unique)
  if ($a.Count -ne $b.Count) { return $false }
  for ($i = 0; $i -lt $a.Count; $i++) {
    if (-not [string]::Equals([string]$a[$i], [string]$b[$i], [StringComparison]::OrdinalIgnoreCase)) { return $false }
  }
  return $true
}

function Assert-TandorRepairGuardsStable($Policy, [string]$ExePath, $StartingSet) {
  $now = Get-TandorActiveProfiles $Policy
  if (-not (Test-TandorProfileSetEqual $now $StartingSet)) { throw 'profile-changed' }
  foreach ($fact in (Get-TandorProfileFacts $Policy)) {
    if ($StartingSet -notcontains $fact.name) { continue }
    if ($fact.blockAllInbound -or $fact.outboundBlock) { throw 'policy-changed' }
  }
  if (Test-TandorComManagedOrigin $Policy) { throw 'policy-changed' }
  if (Test-TandorAnyManagedOrigin $ExePath $StartingSet) { throw 'policy-changed' }
}

function Get-TandorNamedRuleOrNull([string]$Name) {
  try {
    return Get-NetFirewallRule -Name $Name -PolicyStore PersistentStore -ErrorAction Stop
  } catch {
    if ($_.CategoryInfo.Category -eq 'ObjectNotFound') { return $null }
    throw
  }
}

function Test-TandorNamedAllowRuleCompatible($Rule, [string]$ExePath, [string]$Transport) {
  if (-not (Test-TandorCimRuleWholeAppUnrestricted $Rule $ExePath)) { return $false }
  if ([string]$Rule.Action -ne 'Allow') { return $false }
  $protocol = [string]($Rule | Get-NetFirewallPortFilter -PolicyStore PersistentStore -ErrorAction Stop).Protocol
  if ($protocol -eq '6') { $protocol = 'TCP' }
  if ($protocol -eq '17') { $protocol = 'UDP' }
  return ($protocol -eq $Transport)
}

function Assert-TandorAllowRuleTargetsCompatible([string]$ExePath) {
  foreach ($transport in @('TCP', 'UDP')) {
    $existing = Get-TandorNamedRuleOrNull (New-TandorRuleName $ExePath $transport)
    if ($null -ne $existing -and -not (Test-TandorNamedAllowRuleCompatible $existing $ExePath $transport)) {
      throw 'allow-rule-collision'
    }
  }
}

function Repair-TandorAppBlocks($Policy, [string]$ExePath, $StartingSet, [string]$RequesterPid) {
  foreach ($rule in (Get-TandorLocalAppRules $ExePath)) {
    if (-not (Test-TandorRequesterAlive $RequesterPid)) { return $true }
    $eligible = $false
    try { $eligible = Test-TandorCimRuleEligibleForDisable $rule $ExePath } catch { $eligible = $false }
    if (-not $eligible) { continue }
    $names = Get-TandorProfileNames ([int]$rule.Profile)
    if (@($names | Where-Object { $StartingSet -contains $_ }).Count -eq 0) { continue }
    $remainder = @($names | Where-Object { $StartingSet -notcontains $_ })
    if (-not (Test-TandorRequesterAlive $RequesterPid)) { return $true }
    Assert-TandorRepairGuardsStable $Policy $ExePath $StartingSet
    if ($remainder.Count -eq 0) {
      $rule | Disable-NetFirewallRule -ErrorAction Stop
    } else {
      $rule | Set-NetFirewallRule -Profile ($remainder -join ',') -ErrorAction Stop
    }
  }
  return $false
}

function Add-TandorAppAllow($Policy, [string]$ExePath, $StartingSet, [string]$RequesterPid) {
  foreach ($transport in @('TCP', 'UDP')) {
    if (-not (Test-TandorRequesterAlive $RequesterPid)) { return $true }
    $name = New-TandorRuleName $ExePath $transport
    $existing = Get-TandorNamedRuleOrNull $name
    if ($null -eq $existing) {
      if (-not (Test-TandorRequesterAlive $RequesterPid)) { return $true }
      Assert-TandorRepairGuardsStable $Policy $ExePath $StartingSet
      New-NetFirewallRule -Name $name -DisplayName "Tandor Media ($transport)" -Direction Inbound -Action Allow `
        -Protocol $transport -Program $ExePath -Profile ($StartingSet -join ',') -PolicyStore PersistentStore `
        -Enabled True -ErrorAction Stop | Out-Null
      continue
    }
    if (-not (Test-TandorNamedAllowRuleCompatible $existing $ExePath $transport)) { throw 'allow-rule-collision' }
    $enabled = ($existing.Enabled -eq $true -or [string]$existing.Enabled -eq 'True')
    $current = @(Get-TandorProfileNames ([int]$existing.Profile))
    # A disabled rule's old scope was never verified here: re-enabling it brings back no profile
    # that is not active now. An enabled rule only ever widens.
    if ($enabled) { $target = @($current + $StartingSet | Select-Object -Unique) }
    else { $target = @($StartingSet | Select-Object -Unique) }
    $missing = @($target | Where-Object { $current -notcontains $_ })
    if ($enabled -and $missing.Count -eq 0) { continue }
    if (-not (Test-TandorRequesterAlive $RequesterPid)) { return $true }
    Assert-TandorRepairGuardsStable $Policy $ExePath $StartingSet
    $existing | Set-NetFirewallRule -Enabled True -Action Allow -Profile ($target -join ',') -ErrorAction Stop
  }
  return $false
}

function Invoke-TandorRepair($Policy, [string]$ExePath, [string]$RequesterPid) {
  $cancelled = [ordered]@{ schema = 2; requesterCancelled = $true }
  if (-not (Test-TandorRequesterAlive $RequesterPid)) { return $cancelled }
  $startingSet = Get-TandorActiveProfiles $Policy
  Assert-TandorAllowRuleTargetsCompatible $ExePath
  Assert-TandorRepairGuardsStable $Policy $ExePath $startingSet
  $stopped = Repair-TandorAppBlocks $Policy $ExePath $startingSet $RequesterPid
  if (-not $stopped) { $stopped = Add-TandorAppAllow $Policy $ExePath $startingSet $RequesterPid }
  if ($stopped) { return $cancelled }
  Get-TandorFacts $Policy $ExePath
}

function Invoke-TandorFirewallAction {
  try {
    $action = $env:TANDOR_FW_ACTION
    $exePath = $env:TANDOR_FW_EXE
    if ([string]::IsNullOrWhiteSpace($action) -or [string]::IsNullOrWhiteSpace($exePath)) {
      Write-FailureAndExit 'missing-arguments'
    }
    Import-TandorNetSecurityModule $env:TANDOR_FW_SYSTEM32
    $policy = New-TandorFirewallPolicy
    if ($action -eq 'Inspect') {
      Write-Facts (Get-TandorFacts $policy $exePath)
    } elseif ($action -eq 'Repair') {
      Write-Facts (Invoke-TandorRepair $policy $exePath $env:TANDOR_FW_REQUESTER_PID)
    } else {
      Write-FailureAndExit 'unknown-action'
    }
  } catch {
    $message = [string]$_.Exception.Message
    if ($script:TandorReasons -ccontains $message) { Write-FailureAndExit $message }
    Write-FailureAndExit 'exception'
  }
}

Invoke-TandorFirewallAction
