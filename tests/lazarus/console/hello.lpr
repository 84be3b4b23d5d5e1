program hello;

uses
  greeting;

begin
  WriteLn(GreetingText('Lazarus'));
end.
